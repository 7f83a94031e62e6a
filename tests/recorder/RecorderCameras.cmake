# The recorder's cameras, media, events and motion areas through its C++ interfaces, with the
# camera simulator for recording, updating and removing a camera and for a lost configuration.
qn_test(NAME recorder_cameras LABELS recorder TIMEOUT 600
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/RecorderCamerasTest.cpp
  LIBS qn_recorder_core qn_recorder_transcoding qn_devices_registration qn_devices_rtsp
       qn_network_client_urlloader qn_rtsp_stream_testsupport qn_db_sqlite qn_storage qn_util
       qn_storage_testsupport qn_testsupport)
