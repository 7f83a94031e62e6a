# The API object over a real recorder on a temporary data folder, with the HTTP and HTTPS servers,
# driven by curl: access, routing, camera status and recording info; then the camera simulator's
# camera seen through the API, and camera control (PTZ, presets, motion areas, found cameras).
# Every reply the API tests read, checked for secrets when the program ends (ReplyLedger.h).
add_library(qn_api_reply_ledger STATIC ReplyLedger.cpp)
target_link_libraries(qn_api_reply_ledger PUBLIC qn_container GTest::gtest)
# The headless program run by a test (RecorderProgram.h).
add_library(qn_api_program_testsupport STATIC RecorderProgram.cpp)
target_link_libraries(qn_api_program_testsupport PUBLIC qn_api_reply_ledger qn_http_loader_testsupport qn_testsupport)

add_library(qn_api_testsupport STATIC ApiTestSupport.cpp)
target_link_libraries(qn_api_testsupport PUBLIC qn_api_reply_ledger qn_httpserver_api qn_httpserver_common_server
  qn_httpserver_directhttp qn_recorder_core qn_recorder_transcoding qn_devices_registration qn_devices_rtsp
  qn_network_client_urlloader qn_testsupport GTest::gtest)

qn_test(NAME api_recorder_api LABELS api TIMEOUT 600 SOURCES ApiTest.cpp LIBS qn_api_testsupport)
qn_test(NAME api_recorder_camera LABELS api TIMEOUT 600 SOURCES ApiCameraTest.cpp
  LIBS qn_api_testsupport qn_rtsp_stream_testsupport)
qn_test(NAME api_recorder_control LABELS api TIMEOUT 600 SOURCES ApiControlTest.cpp
  LIBS qn_api_testsupport qn_devices_dynamicjson qn_network_discovery qn_httpserver_crud_control
       qn_http_loader_testsupport)
qn_test(NAME api_camera_access LABELS api SOURCES CameraAccessTest.cpp
  LIBS qn_httpserver_crud_recorder qn_container qn_util)
