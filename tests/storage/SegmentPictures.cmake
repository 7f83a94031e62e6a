# Segments of cameras whose pictures are more than one slice in decoding order: where a segment
# may open, and B-frames with their composition offsets.
qn_test(NAME segment_pictures LABELS storage
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SegmentPicturesTest.cpp ${CMAKE_CURRENT_LIST_DIR}/QtTestMedia.cpp
  LIBS qn_recorder_outputstreams qn_db_sqlite qn_storage qn_quicktime qn_codecs_video qn_util
       qn_storage_testsupport Poco::JSON Poco::Foundation)
