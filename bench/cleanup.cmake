# Clean-up of 10^5 recordings with their rows, beside find -delete plus the same DELETE in sqlite3.
qn_bench(cleanup SOURCES CleanupBench.cpp
  LIBS qn_recorder_storage qn_db_sqlite qn_storage qn_container qn_util SQLite::SQLite3 Boost::boost)
