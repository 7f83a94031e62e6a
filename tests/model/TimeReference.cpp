// The Python reference of the time tests and its small helpers.
#include "tests/model/TimeReference.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>

#include "tests/support/TestSupport.h"

namespace QNTest {

std::vector<Answer> askPython(const std::vector<std::string>& queries) {
    TempDir dir;
    const auto in = dir.path() / "queries.txt";
    const auto out = dir.path() / "answers.txt";
    {
        std::ofstream file(in);
        for (const auto& q : queries) file << q << "\n";
    }
    const auto script = sourceDir() / "tests/model/time_reference.py";
    // timeout(1) is the deadline of the wait.
    const std::string command = "timeout 60 /usr/bin/python3 '" + script.string() + "' < '" + in.string() +
                                "' > '" + out.string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::vector<Answer> answers;
    std::istringstream lines(readText(out));
    for (std::string line; std::getline(lines, line);) {
        Answer fields;
        size_t begin = 0;
        for (size_t tab; (tab = line.find('\t', begin)) != std::string::npos; begin = tab + 1)
            fields.push_back(line.substr(begin, tab - begin));
        fields.push_back(line.substr(begin));
        answers.push_back(fields);
    }
    EXPECT_EQ(answers.size(), queries.size());
    answers.resize(queries.size());
    return answers;
}

std::string hex(const std::string& text) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (const unsigned char c : text) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string doubleText(double value) {
    char buf[64];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    EXPECT_EQ(ec, std::errc{});
    return std::string(buf, end);
}

double parseDouble(const std::string& text) {
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    EXPECT_TRUE(ec == std::errc{} && end == text.data() + text.size()) << "not a number: " << text;
    return value;
}

uint64_t parseTicks(const std::string& text) {
    uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    EXPECT_TRUE(ec == std::errc{} && end == text.data() + text.size()) << "not a tick count: " << text;
    return value;
}

ScopedTimeZone::ScopedTimeZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", zone, 1);
    tzset();
}

ScopedTimeZone::~ScopedTimeZone() {
    if (old_)
        setenv("TZ", old_->c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

}  // namespace QNTest
