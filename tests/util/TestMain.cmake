# The test programs' main against a probe program of its own: the exit statuses that CTest reads
# as passed, skipped and failed, and the reason lines that scripts/test lists.
add_executable(test_main_probe ${CMAKE_CURRENT_LIST_DIR}/TestMainProbe.cpp)
target_link_libraries(test_main_probe PRIVATE qn_testmain)
add_test(NAME util_test_main COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/test_main_check.sh $<TARGET_FILE:test_main_probe>
         ${QN_TEST_SKIPPED_EXIT_CODE})
set_tests_properties(util_test_main PROPERTIES LABELS "util" ENVIRONMENT "${QN_TEST_ENVIRONMENT}")
