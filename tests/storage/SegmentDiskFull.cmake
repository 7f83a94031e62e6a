# Segment writes that fail for real: a child process under a file size limit.
add_executable(storage_disk_full_driver ${CMAKE_CURRENT_LIST_DIR}/SegmentDiskFullDriver.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SegmentStream.cpp)
target_link_libraries(storage_disk_full_driver PRIVATE qn_recorder_outputstreams qn_db_sqlite qn_quicktime qn_storage
  qn_codecs_video qn_util)

qn_test(NAME segment_disk_full LABELS storage TIMEOUT 300
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SegmentDiskFullTest.cpp ${CMAKE_CURRENT_LIST_DIR}/QtTestMedia.cpp
  LIBS qn_recorder_outputstreams qn_db_sqlite qn_storage qn_quicktime qn_codecs_video qn_util
       qn_storage_testsupport Poco::JSON Poco::Foundation)
add_dependencies(test_segment_disk_full storage_disk_full_driver)
target_compile_definitions(test_segment_disk_full PRIVATE
  QN_DISK_FULL_DRIVER="$<TARGET_FILE:storage_disk_full_driver>")
