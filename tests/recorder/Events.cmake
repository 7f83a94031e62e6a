# Event records, the event store against a real database, the schedule tester, the recording gate
# (into a recording stream and into the real file output stream, checked with ffprobe and
# sqlite3) and the event processor with recording push and mail fakes.
qn_test(NAME recorder_events LABELS recorder
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/EventTest.cpp
  LIBS qn_recorder qn_db_sqlite qn_codecs_video qn_util qn_storage_testsupport)

qn_test(NAME recorder_schedule LABELS recorder
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ScheduleTesterTest.cpp
  LIBS qn_recorder_schedule qn_util)

qn_test(NAME recorder_gate LABELS recorder
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ScheduledOutputStreamTest.cpp
          ${PROJECT_SOURCE_DIR}/tests/storage/QtTestMedia.cpp
  LIBS qn_recorder_outputstreams qn_recorder_schedule qn_db_sqlite qn_storage qn_quicktime qn_codecs_video
       qn_util qn_storage_testsupport Poco::JSON Poco::Foundation)

qn_test(NAME recorder_event_processor LABELS recorder
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/EventProcessorTest.cpp
  LIBS qn_recorder qn_container qn_util)
