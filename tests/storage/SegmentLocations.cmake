# The output stream over the real storage manager and its locations.
qn_test(NAME segment_locations LABELS storage
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SegmentLocationsTest.cpp ${CMAKE_CURRENT_LIST_DIR}/QtTestMedia.cpp
  LIBS qn_recorder_outputstreams qn_recorder_storage qn_db_sqlite qn_storage qn_quicktime qn_codecs_video
       qn_container qn_util qn_storage_testsupport Poco::JSON Poco::Foundation)
