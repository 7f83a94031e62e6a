# The RTSP server's request reader: heads, bodies and interleaved frames, split into reads where
# the input says.
qn_fuzz(NAME rtsp_request LABELS api SOURCES rtsp_request_fuzz.cpp LIBS qn_rtspserver_common)
