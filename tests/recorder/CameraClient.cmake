# The camera client against the camera simulator's HTTP side (tests/support/rtsp_camera_sim.py).
qn_test(NAME recorder_camera_client LABELS recorder
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CameraClientTest.cpp
  LIBS qn_recorder qn_devices_dynamicjson qn_devices qn_network_client_urlloader qn_container qn_util qn_testsupport)
