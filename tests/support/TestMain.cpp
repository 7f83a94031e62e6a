// The main of every test program: GoogleTest's, with two additions for CTest and scripts/test.
// Each skipped test leaves one line "[ SKIP REASON ] Suite.Name: why" at the end of the output,
// which scripts/test gathers into its summary. A run in which nothing failed but something was
// skipped exits with QN_SKIPPED_EXIT_CODE, which qn_test gives CTest as SKIP_RETURN_CODE, so that
// CTest reports the program as skipped instead of passed. A failure keeps the failing exit
// status; so does a sanitizer's report at exit, which ends the process with a code of its own.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

class SkipReasons : public testing::EmptyTestEventListener {
public:
    // A skip in SetUpTestSuite skips every test of the suite, with the suite's reason.
    void OnTestSuiteStart(const testing::TestSuite&) override { suiteReason_.clear(); }
    void OnTestStart(const testing::TestInfo&) override {
        inTest_ = true;
        reason_ = suiteReason_;
    }
    void OnTestPartResult(const testing::TestPartResult& result) override {
        if (result.skipped()) (inTest_ ? reason_ : suiteReason_) = result.message();
    }
    void OnTestEnd(const testing::TestInfo& test) override {
        inTest_ = false;
        if (!test.result()->Skipped()) return;
        std::string why = reason_.empty() ? "no reason given" : reason_;
        for (char& c : why)
            if (c == '\n' || c == '\r') c = ' ';
        while (!why.empty() && why.back() == ' ') why.pop_back();
        lines_.push_back(std::string(test.test_suite_name()) + "." + test.name() + ": " + why);
    }
    void OnTestProgramEnd(const testing::UnitTest&) override {
        for (const std::string& line : lines_) std::printf("[ SKIP REASON ] %s\n", line.c_str());
        std::fflush(stdout);
    }

private:
    bool inTest_ = false;
    std::string reason_;
    std::string suiteReason_;
    std::vector<std::string> lines_;
};

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    testing::UnitTest& unit = *testing::UnitTest::GetInstance();
    unit.listeners().Append(new SkipReasons);
    const int failed = RUN_ALL_TESTS();
    if (failed != 0) return failed;
    return unit.skipped_test_count() > 0 ? QN_SKIPPED_EXIT_CODE : 0;
}
