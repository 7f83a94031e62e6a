# The recorder engine on a temporary data folder: start, configuration and database fallbacks,
# and the operations of the API's resource handlers.
qn_test(NAME recorder_core LABELS recorder TIMEOUT 300
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/RecorderStartTest.cpp
  LIBS qn_recorder_core qn_recorder_transcoding qn_util qn_testsupport)
