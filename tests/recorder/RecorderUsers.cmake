# The recorder's users and password check, its accounts and cloud operations without a link, and
# its store of site maps, on a started recorder; the stored password forms on their own.
qn_test(NAME recorder_users LABELS recorder TIMEOUT 300
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/RecorderUsersTest.cpp ${CMAKE_CURRENT_LIST_DIR}/RecorderAccountsTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/RecorderMapsTest.cpp
  LIBS qn_recorder_core qn_recorder_transcoding qn_util qn_storage_testsupport qn_testsupport)
qn_test(NAME recorder_password LABELS recorder
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/PasswordHashTest.cpp
  LIBS qn_recorder_auth qn_storage_testsupport)
