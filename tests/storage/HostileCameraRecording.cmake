# Cameras that would block the loop or fill the memory (a 1 MiB multipart boundary, a picture that
# never ends) beside a camera that records on.
qn_test(NAME hostile_camera_recording LABELS storage TIMEOUT 300
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/HostileCameraRecordingTest.cpp ${CMAKE_CURRENT_LIST_DIR}/QtTestMedia.cpp
  LIBS qn_recorder_outputstreams qn_network_inputstreams qn_network_inputstreams_ffmpeg qn_rtsp_stream_testsupport
       qn_db_sqlite qn_storage qn_quicktime qn_codecs_video qn_container qn_util
       qn_storage_testsupport Poco::JSON Poco::Foundation)
