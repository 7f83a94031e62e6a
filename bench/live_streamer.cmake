# Live samples through the live video streamers and real loopback connections to their readers,
# beside the same bytes written straight to the sockets.
qn_bench(NAME live_streamer SOURCES LiveStreamerBench.cpp
  LIBS qn_httpserver_streamers qn_httpserver_directhttp qn_codecs_video qn_util)
