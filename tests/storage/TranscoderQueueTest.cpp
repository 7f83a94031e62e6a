// The MP4 transcoding queue with the real ffmpeg program: the copy has no B-frames and no audio
// and is handed back on the loop's thread; failures hand back the original; a hung program is
// killed by the timeout and at exit, and the queue stays bounded.
#include "QNLib/Recorder/Transcoding/X264FileTranscoderQueue.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <boost/asio/executor_work_guard.hpp>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "tests/storage/StorageTestSupport.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using QNLib::Recorder::X264FileTranscoderQueue;

// An event loop running on a thread of its own for the length of a test.
class LoopThread {
public:
    LoopThread() : loop_(std::make_shared<boost::asio::io_context>()), work_(loop_->get_executor()) {
        thread_ = std::thread([this] { loop_->run(); });
    }
    ~LoopThread() {
        work_.reset();
        loop_->stop();
        thread_.join();
    }
    std::shared_ptr<boost::asio::io_context> loop() const { return loop_; }
    std::thread::id id() const { return thread_.get_id(); }

private:
    std::shared_ptr<boost::asio::io_context> loop_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
    std::thread thread_;
};

struct Result {
    std::string path;
    std::thread::id thread;
};

// Enqueues and waits (at most a minute) for the callback.
Result transcode(X264FileTranscoderQueue& queue, const std::string& path) {
    auto promise = std::make_shared<std::promise<Result>>();
    auto future = promise->get_future();
    EXPECT_EQ(queue.enqueue(path,
                            [promise](const std::string& out) {
                                promise->set_value({out, std::this_thread::get_id()});
                            }),
              X264FileTranscoderQueue::kQueued);
    EXPECT_EQ(future.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    return future.get();
}

TEST(TranscoderQueue, CopiesWithoutBFramesOrAudioOnTheLoopThread) {
    QNTest::TempDir dir;
    // Blanks and a leading "-" in the name must not reach ffmpeg as options.
    const fs::path movie = dir.path() / "-rec ording 1.mov";
    const auto made = QNTest::runCommand({"ffmpeg",
                                          "-v",
                                          "error",
                                          "-f",
                                          "lavfi",
                                          "-i",
                                          "testsrc2=size=320x240:rate=25",
                                          "-f",
                                          "lavfi",
                                          "-i",
                                          "sine=frequency=440:sample_rate=8000",
                                          "-t",
                                          "5",
                                          "-c:v",
                                          "libx264",
                                          "-pix_fmt",
                                          "yuv420p",
                                          "-c:a",
                                          "pcm_mulaw",
                                          "-ac",
                                          "1",
                                          movie.string()});
    ASSERT_EQ(made.exitCode, 0) << made.err;

    LoopThread loop;
    X264FileTranscoderQueue queue;
    queue.start(loop.loop());
    queue.start(loop.loop());  // a second start changes nothing
    const Result result = transcode(queue, movie.string());
    const fs::path copy = dir.path() / "-rec ording 1.mp4";
    EXPECT_EQ(result.path, copy.string());
    EXPECT_EQ(result.thread, loop.id());
    EXPECT_FALSE(fs::exists(copy.string() + ".part"));
    const auto probe =
        QNTest::runCommand({"ffprobe", "-v", "error", "-show_entries",
                            "stream=codec_type,codec_name,has_b_frames", "-of", "csv=p=0", copy.string()});
    ASSERT_EQ(probe.exitCode, 0) << probe.err;
    EXPECT_EQ(probe.out, "h264,video,0\n");
    EXPECT_EQ(queue.pending(), 0u);
}

TEST(TranscoderQueue, FailuresHandBackTheOriginal) {
    QNTest::TempDir dir;
    const fs::path corrupt = dir.path() / "time__00_00_00_000000000.mov";
    QNTest::writeText(corrupt, "this is no movie at all");
    struct Case {
        const char* what;
        std::string program;
    } cases[] = {{"corrupt input", "ffmpeg"}, {"missing program", (dir.path() / "no-such-ffmpeg").string()}};
    LoopThread loop;
    for (const auto& c : cases) {
        X264FileTranscoderQueue queue;
        queue.setProgram(c.program);
        queue.start(loop.loop());
        const Result result = transcode(queue, corrupt.string());
        EXPECT_EQ(result.path, corrupt.string()) << c.what;
        EXPECT_EQ(result.thread, loop.id()) << c.what;
        EXPECT_FALSE(fs::exists(dir.path() / "time__00_00_00_000000000.mp4")) << c.what;
        EXPECT_FALSE(fs::exists(dir.path() / "time__00_00_00_000000000.mp4.part")) << c.what;
    }
}

TEST(TranscoderQueue, HungProgramIsKilledAndReaped) {
    QNTest::TempDir dir;
    // A stand-in encoder that writes its pid and then hangs.
    const fs::path pidFile = dir.path() / "pid";
    const fs::path program = dir.path() / "hang.sh";
    QNTest::writeText(program, "#!/bin/sh\necho $$ > '" + pidFile.string() + "'\nexec sleep 600\n");
    fs::permissions(program, fs::perms::owner_all);
    const fs::path movie = dir.path() / "a.mov";
    QNTest::writeText(movie, "x");
    // The pid the stand-in wrote, waiting for it at most a minute; 0 when none came.
    auto childPid = [&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            std::ifstream in(pidFile);
            int pid = 0;
            if (in >> pid && pid > 0) return pid;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return 0;
    };
    LoopThread loop;
    int pid = 0;
    {
        // The timeout kills the child and hands back the original. The timeout may come before
        // the shell got as far as writing its pid, so what is checked is that no child of this
        // process is left, running or unreaped, and that the queue waited for the timeout (a
        // program that could not start comes back at once).
        constexpr auto kTimeout = std::chrono::milliseconds(300);
        X264FileTranscoderQueue queue;
        queue.setProgram(program.string());
        queue.setTimeout(kTimeout);
        queue.start(loop.loop());
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(transcode(queue, movie.string()).path, movie.string());
        EXPECT_GE(std::chrono::steady_clock::now() - started, kTimeout);
        errno = 0;
        EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
        EXPECT_EQ(errno, ECHILD);
        fs::remove(pidFile);
    }
    {
        X264FileTranscoderQueue queue;
        queue.setProgram(program.string());
        queue.start(loop.loop());
        std::atomic<int> handedBack{0};
        int full = 0;
        for (size_t i = 0; i < X264FileTranscoderQueue::kMaxWaiting + 2; ++i)
            full += queue.enqueue(movie.string(), [&](const std::string&) { ++handedBack; }) ==
                    X264FileTranscoderQueue::kQueueFull;
        EXPECT_GE(full, 1);  // bounded: the rest go on as they are
        EXPECT_TRUE(queue.isInUse(movie.string()));
        EXPECT_TRUE(queue.isInUse((dir.path() / "a.mp4").string()));
        EXPECT_FALSE(queue.isInUse((dir.path() / "b.mov").string()));
        pid = childPid();
        ASSERT_GT(pid, 0);
        EXPECT_EQ(::kill(pid, 0), 0);
        // Destruction kills the running child, reaps it and joins the worker.
    }
    EXPECT_NE(::kill(pid, 0), 0);
}

}  // namespace
