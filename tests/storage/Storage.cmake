# The recording tree, the checked delete and the database, against the real file system and the
# sqlite3 program; the recovery of cut segments against ffmpeg-made video and kill -9.
add_library(qn_storage_testsupport STATIC ${CMAKE_CURRENT_LIST_DIR}/StorageTestSupport.cpp)
target_link_libraries(qn_storage_testsupport PUBLIC qn_testsupport GTest::gtest)

qn_test(NAME recording_tree LABELS storage
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/RecordingTreeTest.cpp
  LIBS qn_storage qn_storage_testsupport)

qn_test(NAME database LABELS storage
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/DatabaseTest.cpp
  LIBS qn_db_sqlite qn_storage qn_quicktime SQLite::SQLite3 qn_storage_testsupport)

# The segment loop that the kill -9 test starts and kills.
add_executable(storage_segment_driver ${CMAKE_CURRENT_LIST_DIR}/SegmentCrashDriver.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SegmentStream.cpp)
target_link_libraries(storage_segment_driver PRIVATE qn_db_sqlite qn_quicktime qn_storage qn_codecs_video qn_util)

qn_test(NAME segment_recovery LABELS storage TIMEOUT 900
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SegmentRecoveryTest.cpp ${CMAKE_CURRENT_LIST_DIR}/SegmentStream.cpp
          ${CMAKE_CURRENT_LIST_DIR}/SegmentCrashSupport.cpp
  LIBS qn_db_sqlite qn_quicktime qn_storage qn_codecs_video qn_util ZLIB::ZLIB qn_storage_testsupport)
add_dependencies(test_segment_recovery storage_segment_driver)
target_compile_definitions(test_segment_recovery PRIVATE
  QN_SEGMENT_DRIVER="$<TARGET_FILE:storage_segment_driver>")

# The database's writer thread, with a second process holding the write lock.
qn_test(NAME database_writer LABELS storage
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/DatabaseWriterTest.cpp
  LIBS qn_db_sqlite qn_storage qn_quicktime qn_storage_testsupport qn_http_loader_testsupport)
