# The recorder program vistrel-recorder on a fresh data folder with its demo camera (the camera
# simulator), seen through curl, sqlite3, ffprobe and headless Chromium; one run shared by the cases.
qn_test(NAME api_recorder_service LABELS api TIMEOUT 600 SOURCES ServiceTest.cpp
  LIBS qn_api_program_testsupport qn_rtsp_stream_testsupport qn_storage qn_util qn_testsupport)
target_compile_definitions(test_api_recorder_service PRIVATE
  QN_RECORDER_PROGRAM="$<TARGET_FILE:vistrel-recorder>"
  QN_WEB_ARCHIVE="$<TARGET_FILE_DIR:vistrel-recorder>/web.zip")
add_dependencies(test_api_recorder_service vistrel-recorder)
