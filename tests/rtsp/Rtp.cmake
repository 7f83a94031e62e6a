# The RTP half of the RTSP client: sockets, depacketiser and the bitstream helpers under it.
add_library(qn_rtp_testtools STATIC RtpPacketiser.cpp RtpTestTools.cpp)
target_link_libraries(qn_rtp_testtools PUBLIC qn_network_rtp qn_testsupport)

qn_test(NAME rtp_codecs LABELS rtsp SOURCES RtpCodecsTest.cpp
  LIBS qn_rtp_testtools qn_codecs_video PkgConfig::TURBOJPEG)

qn_test(NAME rtp_parser LABELS rtsp SOURCES RtpParserTest.cpp
  LIBS qn_rtp_testtools qn_network_rtp PkgConfig::TURBOJPEG ZLIB::ZLIB)

qn_test(NAME rtp_socket LABELS rtsp SOURCES RtpSocketTest.cpp LIBS qn_network_rtp)

qn_test(NAME rtp_ffmpeg_sender LABELS rtsp SOURCES RtpFfmpegSenderTest.cpp
  LIBS qn_rtp_testtools qn_network_rtp PkgConfig::TURBOJPEG)
