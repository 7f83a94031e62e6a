# The recorder's schedules, storages, space used, ports, diagnostics and the import of the earlier
# recorder's files, on a temporary data folder with sqlite3 and python3 as peers.
qn_test(NAME recorder_system LABELS recorder TIMEOUT 300
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/RecorderSystemTest.cpp
  LIBS qn_recorder_core qn_recorder_transcoding qn_db_sqlite qn_devices qn_container qn_util qn_testsupport)
