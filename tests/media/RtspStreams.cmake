# The RTSP camera streams of both engines against the camera simulator
# (tests/support/rtsp_camera_sim.py).
add_library(qn_rtsp_stream_testsupport STATIC RtspStreamTestSupport.cpp)
target_link_libraries(qn_rtsp_stream_testsupport PUBLIC qn_network_inputstreams qn_testsupport GTest::gtest)
target_include_directories(qn_rtsp_stream_testsupport PUBLIC ${PROJECT_SOURCE_DIR})

qn_test(NAME rtsp_input_streams LABELS media
  SOURCES RtspInputStreamTest.cpp
  LIBS qn_rtsp_stream_testsupport PkgConfig::TURBOJPEG PkgConfig::FFMPEG)
qn_test(NAME rtsp_input_reconnect LABELS media
  SOURCES RtspReconnectTest.cpp
  LIBS qn_rtsp_stream_testsupport)
qn_test(NAME ffmpeg_tracks LABELS media
  SOURCES FfmpegTracksTest.cpp
  LIBS qn_media_stream_testsupport)
