// The loop watchdog of debug builds: which handlers it reports (slow ones that compute, sleep or
// wait; not quick ones, not those that only waited for a processor), by name, per loop.
#include "QNLib/Util/LoopWatchdog.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <ctime>
#include <fstream>
#include <thread>

#include "tests/util/LogCapture.h"

namespace {

using namespace std::chrono_literals;
using QNLib::Util::LoopWatchdog;

#define SKIP_WITHOUT_TRACKING()                                             \
    if (!LoopWatchdog::available())                                         \
    GTEST_SKIP() << "this build does not time handlers (only Debug builds " \
                    "do)"

double threadCpuMillis() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// Computes for the given processor time of the calling thread.
void spin(double millis) {
    const double until = threadCpuMillis() + millis;
    while (threadCpuMillis() < until) {
    }
}

std::shared_ptr<boost::asio::io_context> newLoop() {
    return std::make_shared<boost::asio::io_context>();
}

TEST(LoopWatchdogTest, ReportsTheHandlersThatHoldTheLoopByName) {
    SKIP_WITHOUT_TRACKING();
    QNTest::LogCapture log;
    auto loop = newLoop();
    LoopWatchdog watchdog(loop);
    boost::asio::post(*loop, [] { spin(40); });
    boost::asio::steady_timer timer(*loop, 1ms);
    timer.async_wait([](const boost::system::error_code&) { std::this_thread::sleep_for(40ms); });
    for (int i = 0; i < 100; ++i) boost::asio::post(*loop, [] {});
    loop->run();

    const auto overruns = watchdog.overruns();
    ASSERT_EQ(overruns.size(), 2u);
    EXPECT_NE(
        overruns[0].handler.find("LoopWatchdogTest_ReportsTheHandlersThatHoldTheLoopByName_Test::TestBody()"
                                 "::{lambda()#1}"),
        std::string::npos)
        << overruns[0].handler;
    EXPECT_NE(overruns[1].handler.find("TestBody()::{lambda(boost::system::error_code const&)#"),
              std::string::npos)
        << overruns[1].handler;
    EXPECT_NE(overruns[1].handler.find("(deadline_timer.async_wait)"), std::string::npos)
        << overruns[1].handler;
    for (const auto& o : overruns) {
        EXPECT_GE(o.heldMicros, 35'000);
        EXPECT_GE(o.wallMicros, o.heldMicros);
    }
    EXPECT_EQ(watchdog.handlersSeen(), 102u);
    EXPECT_EQ(log.count("service loop held"), 2u);
    EXPECT_TRUE(
        log.contains("(anonymous namespace)::LoopWatchdogTest_ReportsTheHandlersThatHoldTheLoopByName"));
}

TEST(LoopWatchdogTest, EachLoopHasItsOwn) {
    SKIP_WITHOUT_TRACKING();
    auto quiet = newLoop();
    auto busy = newLoop();
    auto unwatched = newLoop();
    LoopWatchdog quietWatch(quiet, LoopWatchdog::kDefaultLimit, "viewer loop");
    LoopWatchdog busyWatch(busy);
    for (int i = 0; i < 20; ++i) {
        boost::asio::post(*quiet, [] { std::this_thread::sleep_for(1ms); });
        boost::asio::post(*unwatched, [] { std::this_thread::sleep_for(30ms); });
    }
    boost::asio::post(*busy, [] { std::this_thread::sleep_for(30ms); });
    std::thread a([&] { quiet->run(); });
    std::thread b([&] { busy->run(); });
    std::thread c([&] { unwatched->run(); });
    a.join();
    b.join();
    c.join();

    EXPECT_EQ(quietWatch.overruns().size(), 0u);
    EXPECT_EQ(quietWatch.handlersSeen(), 20u);
    ASSERT_EQ(busyWatch.overruns().size(), 1u);
    EXPECT_EQ(busyWatch.handlersSeen(), 1u);
}

TEST(LoopWatchdogTest, WaitingForAProcessorIsNotHeld) {
    SKIP_WITHOUT_TRACKING();
    if (!std::ifstream("/proc/thread-self/schedstat"))
        GTEST_SKIP() << "the kernel keeps no scheduler statistics";
    // The loop's thread and a thread that computes share one processor: the handler's 12 ms of
    // computing take about twice as long, half of it waiting for the processor.
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    auto loop = newLoop();
    LoopWatchdog watchdog(loop);
    double wallMillis = 0;
    boost::asio::post(*loop, [&] {
        const auto start = std::chrono::steady_clock::now();
        spin(12);
        wallMillis =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    });
    std::atomic<bool> stop{false};
    std::atomic<bool> hogRunning{false};
    std::thread hog([&] {
        pthread_setaffinity_np(pthread_self(), sizeof one, &one);
        hogRunning = true;
        while (!stop) {
        }
    });
    std::thread runner([&] {
        pthread_setaffinity_np(pthread_self(), sizeof one, &one);
        while (!hogRunning) std::this_thread::yield();
        loop->run();
    });
    runner.join();
    stop = true;
    hog.join();
    if (wallMillis <= 20)
        GTEST_SKIP() << "the two threads did not share the processor (" << wallMillis << " ms)";
    EXPECT_EQ(watchdog.overruns().size(), 0u) << "wall " << wallMillis << " ms";
}

TEST(LoopWatchdogTest, NamesTheFunctionAHandlerWasMadeIn) {
    struct Case {
        const char* type;
        const char* name;
    };
    const Case cases[] = {
        {"boost::asio::detail::executor_op<boost::asio::detail::work_dispatcher<QNLib::Recorder::"
         "VideoFolderManager::runCleanupBatch()::{lambda()#1}, boost::asio::io_context::basic_executor_type<"
         "std::allocator<void>, 0u>, void>, std::allocator<void>, boost::asio::detail::scheduler_operation>",
         "QNLib::Recorder::VideoFolderManager::runCleanupBatch()::{lambda()#1}"},
        {"boost::asio::detail::wait_handler<(anonymous namespace)::Thing::arm(int, std::string "
         "const&)::{lambda("
         "boost::system::error_code const&)#2}, boost::asio::detail::io_object_executor<int>>",
         "(anonymous namespace)::Thing::arm(int, std::string const&)::{lambda(boost::system::error_code "
         "const&)#2}"},
        {"boost::asio::detail::reactive_socket_recv_op<boost::asio::mutable_buffers_1, std::_Bind<void "
         "(QNLib::"
         "Net::Conn::*(std::shared_ptr<QNLib::Net::Conn>, std::_Placeholder<1>))(boost::system::error_code "
         "const&)>, boost::asio::any_io_executor>",
         "QNLib::Net::Conn::*(std::shared_ptr<QNLib::Net::Conn>, std::_Placeholder<1>)"},
        {"boost::asio::detail::executor_op<boost::asio::detail::work_dispatcher<QNLib::Recorder::"
         "VideoFolderManager::runCleanupBatch()::{lambda(int)#1}::operator()(int) const::{lambda()#1}>, "
         "std::allocator<void>>",
         "QNLib::Recorder::VideoFolderManager::runCleanupBatch()::{lambda(int)#1}::operator()(int) "
         "const::{lambda()#1}"},
        {"boost::asio::detail::executor_op<std::function<void ()>, std::allocator<void>>",
         "boost::asio::detail::executor_op<std::function<void ()>, std::allocator<void>>"},
    };
    for (const Case& c : cases) EXPECT_EQ(LoopWatchdog::handlerName(c.type), c.name) << c.type;
}

}  // namespace
