qn_fuzz(NAME rtp_depacketise LABELS rtsp SOURCES rtp_depacketise_fuzz.cpp LIBS qn_network_rtp)
