# An H.264 camera's pictures made on demand by the picture workers, against the camera simulator:
# one camera asked for its pictures, and sixteen rolling their segments together.
qn_test(NAME recorder_graph_pictures LABELS recorder TIMEOUT 600
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/GraphPicturesTest.cpp ${PROJECT_SOURCE_DIR}/tests/media/CodecTestSupport.cpp
  LIBS qn_recorder qn_devices_rtsp qn_devices qn_network_inputstreams qn_network_client_urlloader
       qn_rtsp_stream_testsupport qn_recorder_outputstreams qn_db_sqlite qn_storage qn_quicktime
       qn_codecs_video qn_container qn_util qn_storage_testsupport Poco::JSON Poco::Foundation)
