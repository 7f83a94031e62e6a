qn_fuzz(NAME rtsp_framing LABELS rtsp SOURCES rtsp_framing_fuzz.cpp LIBS qn_network_rtp)
