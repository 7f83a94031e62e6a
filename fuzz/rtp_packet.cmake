qn_fuzz(NAME rtp_packet LABELS rtsp SOURCES rtp_packet_fuzz.cpp LIBS qn_network_rtp)
