# The Transport and Session header values of the RTSP server's SETUP, PLAY and TEARDOWN.
qn_fuzz(NAME rtsp_headers LABELS api SOURCES rtsp_headers_fuzz.cpp LIBS qn_rtspserver_common qn_network_rtp)
