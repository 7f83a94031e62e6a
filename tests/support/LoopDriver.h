// Driving a test's I/O service on the test's own thread: until a condition holds, with a deadline,
// or for a fixed time; and a port on 127.0.0.1 where nothing listens.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>

namespace QNTest {

// Runs io one handler at a time until done() holds; at the deadline a failure naming what.
testing::AssertionResult runUntil(boost::asio::io_context& io, const std::function<bool()>& done,
                                  std::chrono::milliseconds timeout, const std::string& what);

// Runs io for the whole duration (a stream that must go on for that long, or nothing may arrive).
void runFor(boost::asio::io_context& io, std::chrono::milliseconds duration);

// A port on 127.0.0.1 where nothing listens (bound once, then released).
int closedPort();

}  // namespace QNTest
