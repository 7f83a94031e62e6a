// A test program of three cases for the check of the test programs' main (test_main_check.sh):
// one passes, one skips, one fails when QN_PROBE_FAIL is set.
#include <gtest/gtest.h>

#include <cstdlib>

TEST(Probe, Passes) {}

TEST(Probe, Skips) {
    GTEST_SKIP() << "the reason,\non two lines";
}

TEST(Probe, Fails) {
    if (std::getenv("QN_PROBE_FAIL")) FAIL() << "asked to fail";
}
