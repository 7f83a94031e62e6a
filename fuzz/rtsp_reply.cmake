qn_fuzz(NAME rtsp_reply LABELS rtsp SOURCES rtsp_reply_fuzz.cpp LIBS qn_network_rtp)
