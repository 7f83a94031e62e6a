# The recorder engine on a temporary data folder: start, configuration and database fallbacks,
# the stop with a simulator camera, and the operations of the API's resource handlers.
qn_test(NAME recorder_core LABELS recorder TIMEOUT 300
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/RecorderStartTest.cpp ${CMAKE_CURRENT_LIST_DIR}/RecorderFallbackTest.cpp
  LIBS qn_recorder_core qn_recorder_transcoding qn_devices_registration qn_devices_rtsp qn_devices qn_network_client_urlloader qn_util
       qn_testsupport qn_storage_testsupport)

# The stop with the camera simulator's H.264 camera: segments checked with sqlite3 and ffprobe.
qn_test(NAME recorder_core_stop LABELS recorder TIMEOUT 300
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/RecorderStopTest.cpp ${PROJECT_SOURCE_DIR}/tests/storage/QtTestMedia.cpp
  LIBS qn_recorder_core qn_recorder_transcoding qn_devices_registration qn_devices_rtsp qn_devices
       qn_network_client_urlloader qn_rtsp_stream_testsupport qn_quicktime qn_codecs_video qn_container qn_util
       qn_testsupport qn_storage_testsupport Poco::JSON Poco::Foundation)
