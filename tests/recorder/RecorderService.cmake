# The recorder service thread and the recorder service in the test's process, and the headless
# program vistrel-recorder against the camera simulator, inspected with sqlite3 and ffprobe.
add_executable(service_restart_driver ${CMAKE_CURRENT_LIST_DIR}/ServiceRestartDriver.cpp)
target_link_libraries(service_restart_driver PRIVATE qnos_linux_service qn_service qn_util)

qn_test(NAME recorder_service LABELS recorder TIMEOUT 600
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/RecorderServiceTest.cpp ${PROJECT_SOURCE_DIR}/tests/storage/QtTestMedia.cpp
  LIBS qnos_linux_service qn_service qn_recorder_core qn_recorder qn_recorder_transcoding qn_network_rtp
       qn_network_client_urlloader qn_devices_rtsp qn_devices
       qn_rtsp_stream_testsupport qn_storage_testsupport qn_storage qn_util qn_testsupport
       Poco::JSON Poco::Foundation)
target_compile_definitions(test_recorder_service PRIVATE
  QN_RECORDER_PROGRAM="$<TARGET_FILE:vistrel-recorder>"
  QN_WEB_ARCHIVE="$<TARGET_FILE_DIR:vistrel-recorder>/web.zip"
  QN_RESTART_DRIVER="$<TARGET_FILE:service_restart_driver>")
add_dependencies(test_recorder_service vistrel-recorder service_restart_driver)
