// Helpers of the RTP tests.
#include "tests/rtsp/RtpTestTools.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "tests/support/TestSupport.h"

// POSIX leaves this declaration to the program. spawn() passes it on, so every child started here,
// whether run to its end or beside the test, gets the test's own environment.
extern char** environ;

namespace QNTest {

namespace {

// The pointers refer to the caller's strings, which must stay alive and unchanged while the result
// is used. The closing null marks the end of the list for the spawned program.
std::vector<char*> argvOf(const std::vector<std::string>& argv) {
    std::vector<char*> out;
    for (const auto& a : argv) out.push_back(const_cast<char*>(a.c_str()));
    out.push_back(nullptr);
    return out;
}

// Returns the child's process id, or -1. Standard input is /dev/null, so a child cannot wait for
// the terminal; an empty output path discards that stream.
pid_t spawn(const std::vector<std::string>& argv, const std::string& outPath, const std::string& errPath) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.empty() ? "/dev/null" : outPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.empty() ? "/dev/null" : errPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    auto args = argvOf(argv);
    pid_t pid = -1;
    // posix_spawnp returns an error number instead of setting -1, and the pid is unspecified after
    // a failure, hence the reset.
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// A file that cannot be opened gives an empty string.
std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

int runProgram(const std::vector<std::string>& argv, std::string* out, std::string* err) {
    // Output goes to files and not pipes, so a child that writes a lot cannot block on a full pipe
    // while this process sits in waitpid.
    TempDir dir;
    const auto outPath = dir.path() / "out";
    const auto errPath = dir.path() / "err";
    const pid_t pid = spawn(argv, outPath.string(), errPath.string());
    if (pid < 0) return -1;
    int status = 0;
    // A signal may interrupt the wait; only then is it repeated.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (out) *out = slurp(outPath);
    if (err) *err = slurp(errPath);
    // A child ended by a signal has no exit code and gives -1, like one that never started.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::filesystem::path& errPath) {
    pid_ = spawn(argv, errPath.string(), errPath.string());
}

ChildProcess::~ChildProcess() {
    // Once hasExited() has reaped the child, its id may belong to another process, so it must not
    // be signalled. The wait after the kill leaves no zombie behind.
    if (pid_ > 0 && !exited_) {
        kill(pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
}

bool ChildProcess::hasExited() {
    // A program that never started counts as ended, so a loop waiting for it stops; exitCode_
    // stays -1.
    if (pid_ <= 0) return true;
    if (exited_) return true;
    int status = 0;
    // WNOHANG gives 0 while the child runs. The status can be collected only once, so it is
    // stored.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return exited_;
}

Bytes makeWithFfmpeg(const std::vector<std::string>& args, const std::filesystem::path& output) {
    std::vector<std::string> argv{"ffmpeg", "-v", "error", "-y"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(output.string());
    if (runProgram(argv) != 0) return {};
    std::ifstream in(output, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Writes the low count bits of value, highest first: bits(5, 3) appends 101.
void BitWriter::bits(uint64_t value, int count) {
    for (int i = count - 1; i >= 0; --i) {
        // used_ starts at 8, so the first bit adds the first byte before back() is used.
        if (used_ == 8) {
            bytes_.push_back(0);
            used_ = 0;
        }
        if ((value >> i) & 1) bytes_.back() |= static_cast<uint8_t>(0x80 >> used_);
        ++used_;
    }
}

// As many zeros as v has bits after its leading 1, then v itself: value 3 gives v = 4, length 2
// and the code 00100.
void BitWriter::ue(uint64_t value) {
    const uint64_t v = value + 1;
    int length = 0;
    while ((v >> length) > 1) ++length;
    bits(0, length);
    bits(v, length + 1);
}

// Maps signed values to 0, 1, 2, 3, 4 in the order 0, 1, -1, 2, -2.
void BitWriter::se(int64_t value) {
    ue(value > 0 ? static_cast<uint64_t>(2 * value - 1) : static_cast<uint64_t>(-2 * value));
}

Bytes BitWriter::finish() {
    // New bytes start as zero, so after the stop bit the rest of the last byte is already padded.
    bit(1);
    return bytes_;
}

Bytes makeSps(int profileIdc, unsigned widthMbs, unsigned heightMapUnits, bool frameMbsOnly,
              const unsigned* crop, unsigned chromaFormatIdc) {
    BitWriter w;
    w.bits(0x67, 8);
    w.bits(static_cast<unsigned>(profileIdc), 8);
    w.bits(0, 8);   // constraint flags
    w.bits(40, 8);  // level 4.0
    w.ue(0);        // seq_parameter_set_id
    // Only these profiles carry the chroma and bit-depth fields; for others chromaFormatIdc is
    // ignored.
    if (profileIdc == 100 || profileIdc == 110 || profileIdc == 122 || profileIdc == 244) {
        w.ue(chromaFormatIdc);
        if (chromaFormatIdc == 3) w.bit(0);
        w.ue(0);   // bit_depth_luma_minus8
        w.ue(0);   // bit_depth_chroma_minus8
        w.bit(0);  // qpprime_y_zero_transform_bypass_flag
        w.bit(0);  // seq_scaling_matrix_present_flag
    }
    w.ue(0);  // log2_max_frame_num_minus4
    w.ue(0);  // pic_order_cnt_type
    w.ue(0);  // log2_max_pic_order_cnt_lsb_minus4
    w.ue(1);  // max_num_ref_frames
    w.bit(0);
    // Sizes are coded minus one: 1280x720 has 80 by 45 macroblocks and writes 79 and 44. With
    // interlace a map unit covers two macroblock rows.
    w.ue(widthMbs - 1);
    w.ue(heightMapUnits - 1);
    w.bit(frameMbsOnly ? 1 : 0);
    if (!frameMbsOnly) w.bit(0);
    w.bit(1);  // direct_8x8_inference_flag
    w.bit(crop ? 1 : 0);
    if (crop)
        for (int i = 0; i < 4; ++i) w.ue(crop[i]);
    w.bit(0);  // vui_parameters_present_flag
    return w.finish();
}

Bytes makePps() {
    return {0x68, 0xce, 0x3c, 0x80};
}

Bytes sampleBytes(const QNLib::AutoVideoSample& sample) {
    return Bytes(sample->getData(), sample->getData() + sample->getSize());
}

}  // namespace QNTest
