# The recording output stream fed directly with ffmpeg-made samples.
qn_test(NAME segment_output LABELS storage
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SegmentOutputTest.cpp ${CMAKE_CURRENT_LIST_DIR}/QtTestMedia.cpp
  LIBS qn_recorder_outputstreams qn_db_sqlite qn_storage qn_quicktime qn_codecs_video qn_util
       qn_storage_testsupport Poco::JSON Poco::Foundation)
