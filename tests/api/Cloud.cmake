# The cloud link's branches in the recorder, through a scripted link (ScriptedCloudLink.h).
qn_test(NAME api_cloud_link LABELS api SOURCES CloudLinkTest.cpp LIBS qn_api_testsupport)
# The cloud, pairing and home-link resources: curl over HTTPS, a scripted link, the handlers alone,
# and the headless program unlinked and started again. One program; the pairing cases run as a
# test of their own by a filter on it.
qn_test(NAME api_cloud LABELS api TIMEOUT 600 SOURCES CloudApiTest.cpp
        LIBS qn_api_testsupport qn_api_program_testsupport)
target_compile_definitions(test_api_cloud PRIVATE QN_RECORDER_PROGRAM="$<TARGET_FILE:vistrel-recorder>")
add_dependencies(test_api_cloud vistrel-recorder)
set_property(TEST api_cloud APPEND PROPERTY ENVIRONMENT "GTEST_FILTER=-CloudPairingTest.*")
add_test(NAME api_pairing COMMAND test_api_cloud)
set_tests_properties(api_pairing PROPERTIES LABELS api TIMEOUT 600 SKIP_RETURN_CODE ${QN_TEST_SKIPPED_EXIT_CODE}
  ENVIRONMENT "${QN_TEST_ENVIRONMENT};GTEST_FILTER=CloudPairingTest.*")
