# The recording readers over segments recorded by the output stream, intact and damaged.
qn_test(NAME recording_readers LABELS storage
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/RecordingReadersTest.cpp ${CMAKE_CURRENT_LIST_DIR}/QtTestMedia.cpp
  LIBS qn_recorder_playback qn_recorder_outputstreams qn_db_sqlite qn_storage qn_quicktime qn_codecs_video
       qn_util qn_storage_testsupport Poco::JSON Poco::Foundation)
