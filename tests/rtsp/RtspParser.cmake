# The RTSP request texts and reply readers, without sockets.
qn_test(NAME rtsp_parser LABELS rtsp SOURCES RtspParserTest.cpp LIBS qn_network_rtp)
