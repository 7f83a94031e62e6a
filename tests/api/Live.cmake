# The live streamer's drop rules and stream ends over a connection stand-in whose queue the test
# sets.
qn_test(NAME api_live_streamer LABELS api SOURCES LiveVideoStreamerTest.cpp LIBS qn_httpserver_streamers)
