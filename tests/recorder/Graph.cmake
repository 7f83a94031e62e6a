# The camera graph on the test's loop against the camera simulator (RTSP and HTTP), through the
# real loaders, streams, transcoder, detector, recording gate, file output stream and database.
qn_test(NAME recorder_graph LABELS recorder TIMEOUT 600
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/GraphTest.cpp ${PROJECT_SOURCE_DIR}/tests/storage/QtTestMedia.cpp
  LIBS qn_recorder qn_devices_rtsp qn_devices qn_network_inputstreams qn_network_client_urlloader
       qn_rtsp_stream_testsupport qn_recorder_outputstreams qn_db_sqlite qn_storage qn_quicktime
       qn_codecs_video qn_container qn_util qn_storage_testsupport Poco::JSON Poco::Foundation)
