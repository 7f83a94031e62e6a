# The camera simulator's HTTP side (tests/support/rtsp_camera_sim.py) read by ffprobe and ffmpeg.
qn_test(NAME recorder_camera_simulator LABELS recorder
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CameraSimulatorTest.cpp
  LIBS qn_rtsp_stream_testsupport)
