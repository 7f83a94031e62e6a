# The recording tree, the checked delete and the database, against the real file system and the
# sqlite3 program; the recovery of cut segments against ffmpeg-made video and kill -9.
add_library(qn_storage_testsupport STATIC ${CMAKE_CURRENT_LIST_DIR}/StorageTestSupport.cpp)
target_link_libraries(qn_storage_testsupport PUBLIC qn_testsupport GTest::gtest)

qn_test(NAME recording_tree LABELS storage
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/RecordingTreeTest.cpp
  LIBS qn_storage qn_storage_testsupport)

qn_test(NAME database LABELS storage
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/DatabaseTest.cpp
  LIBS qn_db_sqlite qn_storage SQLite::SQLite3 qn_storage_testsupport)
