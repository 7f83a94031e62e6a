# The RTSP client: the interleaved framing, the client socket against a scripted peer and the
# camera simulator (tests/support/rtsp_camera_sim.py).
qn_test(NAME rtsp_framing LABELS rtsp SOURCES InterleavedFramingTest.cpp LIBS qn_rtp_testtools)

# The owner the tests and the ingest benchmark give the socket.
add_library(qn_rtsp_testowner STATIC RtspTestOwner.cpp)
target_link_libraries(qn_rtsp_testowner PUBLIC qn_network_rtp)
target_include_directories(qn_rtsp_testowner PUBLIC ${PROJECT_SOURCE_DIR})

add_library(qn_rtsp_testtools STATIC RtspTestSupport.cpp)
target_link_libraries(qn_rtsp_testtools PUBLIC qn_rtsp_testowner qn_rtp_testtools qn_testsupport GTest::gtest)

qn_test(NAME rtsp_socket LABELS rtsp SOURCES RtspSocketTest.cpp LIBS qn_rtsp_testtools)
qn_test(NAME rtsp_camera LABELS rtsp SOURCES RtspCameraTest.cpp LIBS qn_rtsp_testtools PkgConfig::TURBOJPEG)
qn_test(NAME rtsp_hostile_peers LABELS rtsp SOURCES RtspHostilePeerTest.cpp
  LIBS qn_rtsp_testtools qn_http_loader_testsupport)
