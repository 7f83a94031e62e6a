# The RTP depacketiser on packets made once from ffmpeg-made 1080p H.264 and 720p JPEG clips,
# beside libavformat's RTP demuxer on the same packets.
qn_bench(rtp_depacketise SOURCES RtpDepacketiseBench.cpp ${PROJECT_SOURCE_DIR}/tests/rtsp/RtpPacketiser.cpp
  LIBS qn_network_rtp PkgConfig::FFMPEG)
