// ffmpeg as the camera: its RTP packetisers send H.264, JPEG and mu-law audio into a UdpSocket on
// 127.0.0.1; the depacketised samples must decode cleanly with ffmpeg and TurboJPEG.
#include <turbojpeg.h>

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "QNLib/Network/RTP/QNRTPParser.h"
#include "QNLib/Network/RTP/QNRtcpUdpSocket.h"
#include "QNLib/Network/RTP/QNRtpUdpSocket.h"
#include "tests/rtsp/RtpPacketiser.h"
#include "tests/rtsp/RtpTestTools.h"
#include "tests/support/TestSupport.h"
#include "tests/util/LogCapture.h"

namespace {

using namespace std::chrono_literals;
using QNLib::Network::RTP::RtcpSocket;
using QNLib::Network::RTP::RTPParser;
using QNLib::Network::RTP::UdpSocket;
using QNTest::Bytes;

// Hands each datagram to the depacketiser, as the RTSP input stream does.
class ParserFeed : public QNLib::Network::RTP::IRTPSocketDelegate {
public:
    // Keeps a reference only, so the parser must outlive the feed.
    explicit ParserFeed(RTPParser& parser) : parser_(parser) {}
    void onRtpPacket(const std::shared_ptr<QNLib::Network::RTP::IRTPSocket>&,
                     QNLib::Util::CircularBuffer& buffer) override {
        // The buffer content is treated as one whole RTP packet. Refusals are counted rather than
        // asserted here, so the tests can check them once the senders are done.
        if (parser_.parsePacket(buffer.data(), buffer.size()) != 0) ++refused;
    }
    int refused = 0;

private:
    RTPParser& parser_;
};

// Wires socket, feed, parser and collector together. A test calls open, starts ffmpeg on url(),
// runs receiveUntilDone and then reads the collected samples.
class FfmpegSender : public testing::Test {
protected:
    // The ASSERTs return from this function alone, so after a failure the calling test still runs
    // on.
    void open(int payloadType) {
        collector_ = std::make_shared<QNTest::SampleCollector>();
        parser_ = std::make_unique<RTPParser>(collector_, 0, payloadType, 90000);
        feed_ = std::make_shared<ParserFeed>(*parser_);
        socket_ = std::make_shared<UdpSocket>(feed_);
        // The peer address is set before the socket opens, so no datagram can arrive while the
        // expected sender is unknown.
        ASSERT_EQ(socket_->setPeerAddress("127.0.0.1"), 0);
        // port_ is 0 until this call and afterwards holds the port that url() and the RTCP socket
        // build on.
        ASSERT_EQ(socket_->open(io_, 0, port_), 0);
        // Bound so that the sender's reports meet a socket rather than a port-unreachable reply.
        rtcp_ = std::make_shared<RtcpSocket>();
        // RTCP conventionally uses the port after RTP, and ffmpeg sends its reports there.
        EXPECT_EQ(rtcp_->open(io_, port_ + 1), 0);
    }

    // gtest calls this after a failed ASSERT too, so either socket may not have been created yet.
    void TearDown() override {
        if (socket_) socket_->close();
        if (rtcp_) rtcp_->close();
    }

    std::string url() const { return "rtp://127.0.0.1:" + std::to_string(port_); }

    // Runs the I/O service until every sender has ended, then takes what is still queued.
    void receiveUntilDone(std::vector<QNTest::ChildProcess*> senders, std::chrono::seconds deadline = 60s) {
        // The steady clock keeps the deadline independent of changes to the system time.
        const auto end = std::chrono::steady_clock::now() + deadline;
        auto allDone = [&] {
            for (auto* s : senders)
                if (!s->hasExited()) return false;
            return true;
        };
        while (!allDone()) {
            ASSERT_LT(std::chrono::steady_clock::now(), end) << "the senders did not finish";
            // An io_context that has run out of work stays stopped until restart, and run_for
            // would return at once. Slices of 20 ms let the loop look at the child processes
            // between reads.
            io_.restart();
            io_.run_for(20ms);
        }
        for (auto* s : senders) EXPECT_EQ(s->exitCode(), 0);
        // A sender can exit while its last datagrams still wait in the socket. Polling goes on
        // until a round runs no handler, so the final picture is not lost.
        do {
            io_.restart();
        } while (io_.poll() > 0);
    }

    // Declared first and thus destroyed last, after the sockets that were opened on it. For the
    // same reason parser_ stands before feed_, which refers to it.
    boost::asio::io_context io_;
    std::shared_ptr<QNTest::SampleCollector> collector_;
    std::unique_ptr<RTPParser> parser_;
    std::shared_ptr<ParserFeed> feed_;
    std::shared_ptr<UdpSocket> socket_;
    std::shared_ptr<RtcpSocket> rtcp_;
    int port_ = 0;
    QNTest::TempDir dir_;
};

// ffprobe's key_frame lines: "1" or "0", a first frame's followed by side-data fields.
int countFrames(const std::string& text, char keyFlag) {
    // Looking at the first character alone copes with the extra fields: "1" and a "1" followed by
    // more fields both count for '1'.
    std::istringstream in(text);
    std::string l;
    int n = 0;
    while (std::getline(in, l)) n += !l.empty() && l[0] == keyFlag;
    return n;
}

// Sends a foreign datagram first, then video and audio from two ffmpeg processes to one port. The
// video samples are written out as an Annex B file, which ffmpeg and ffprobe have to accept.
TEST_F(FfmpegSender, H264AndAudioFromTwoSendersDecodeCleanly) {
    open(96);
    QNTest::LogCapture log;
    // Someone else reaches the port first: were it taken, its SSRC would own the stream.
    {
        // Port 0 lets the system choose a source port; what matters is that the source address
        // differs from the peer address set in open.
        boost::asio::ip::udp::socket intruder(
            io_, boost::asio::ip::udp::endpoint(boost::asio::ip::make_address("127.0.0.2"), 0));
        // A well-formed packet of the expected payload type, so its sender address is what sets it
        // apart from real video.
        const Bytes packet = QNTest::makeRtpPacket(96, true, 1, 1, 0xbad, {0x41, 0x9a, 0x00, 0x01});
        intruder.send_to(boost::asio::buffer(packet),
                         boost::asio::ip::udp::endpoint(boost::asio::ip::make_address("127.0.0.1"),
                                                        static_cast<unsigned short>(port_)));
    }
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    // Runs the I/O service until the log names the foreign address, for five seconds at most.
    // Waiting here makes sure the datagram has been handled before the real senders start.
    while (log.count("127.0.0.2") == 0 && std::chrono::steady_clock::now() < deadline) {
        io_.restart();
        io_.run_for(10ms);
    }
    ASSERT_EQ(log.count("127.0.0.2"), 1u);

    // -re sends at playing speed instead of all at once. Three seconds at 25 pictures a second
    // make 75 pictures, and -g 25 puts at most 25 between key pictures, hence the 3 expected
    // below.
    QNTest::ChildProcess video(
        {"ffmpeg", "-v", "error", "-re", "-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=25", "-t", "3",
         "-c:v", "libx264", "-g", "25", "-payload_type", "96", "-f", "rtp", url()},
        dir_.path() / "video.log");
    // Mono mu-law at 8 kHz has the static RTP payload type 0, which keeps it apart from the
    // video's 96 on the same port.
    QNTest::ChildProcess audio(
        {"ffmpeg", "-v", "error", "-re", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=8000", "-t",
         "2", "-ar", "8000", "-ac", "1", "-c:a", "pcm_mulaw", "-f", "rtp", url()},
        dir_.path() / "audio.log");
    ASSERT_TRUE(video.started() && audio.started());
    receiveUntilDone({&video, &audio});

    std::vector<QNLib::AutoVideoSample> pictures;
    size_t audioBytes = 0;
    for (const auto& s : collector_->samples) {
        if (s->sampleType() == QNLib::stH264) pictures.push_back(s);
        if (s->sampleType() == QNLib::stAudio) audioBytes += static_cast<size_t>(s->getSize());
    }
    // Has to stop the test, because front() on an empty vector is undefined.
    ASSERT_FALSE(pictures.empty());
    EXPECT_EQ(feed_->refused, 0);
    // Mu-law takes one byte per sample, so two seconds are 16000 bytes and a single lost packet
    // would show.
    EXPECT_EQ(audioBytes, 2u * 8000u) << "two seconds of 8 kHz mu-law";

    Bytes dump;
    // The pointer belongs to the first sample's media type, which pictures keeps alive. The
    // parameter sets go to the front of the dump, since a decoder needs them before the first
    // slice.
    const auto* h264 = pictures.front()->getMediaType()->getH264();
    QNTest::appendAnnexB(dump, h264->sprop1.data(), h264->sprop1.size());
    QNTest::appendAnnexB(dump, h264->sprop2.data(), h264->sprop2.size());
    int keyPictures = 0;
    for (const auto& s : pictures) {
        EXPECT_EQ(s->getWidth(), 1280);
        EXPECT_EQ(s->getHeight(), 720);
        QNTest::appendAnnexB(dump, s->getData(), static_cast<size_t>(s->getSize()));
        // A picture may be split into several slices, each a sample of its own. The top bit of the
        // second byte is set when a slice begins at macroblock 0, so each key picture is counted
        // once.
        keyPictures += s->isKeyFrame() && s->getSize() > 1 && (s->getData()[1] & 0x80) != 0;
    }
    const auto dumpPath = dir_.path() / "dump.h264";
    // The temporary stream closes at the end of this statement, so the file is complete before
    // ffmpeg opens it.
    std::ofstream(dumpPath, std::ios::binary)
        .write(reinterpret_cast<const char*>(dump.data()), static_cast<std::streamsize>(dump.size()));

    std::string out;
    std::string err;
    // The null output decodes every picture and discards the result. With -v error, anything on
    // stderr is a decoding problem.
    EXPECT_EQ(
        QNTest::runProgram(
            {"ffmpeg", "-v", "error", "-f", "h264", "-i", dumpPath.string(), "-f", "null", "-"}, &out, &err),
        0);
    EXPECT_EQ(err, "") << "the dump must decode without a message";
    ASSERT_EQ(QNTest::runProgram({"ffprobe", "-v", "error", "-select_streams", "v", "-show_entries",
                                  "stream=width,height", "-of", "csv=p=0", dumpPath.string()},
                                 &out),
              0);
    EXPECT_EQ(out.substr(0, out.find('\n')), "1280,720");
    ASSERT_EQ(QNTest::runProgram({"ffprobe", "-v", "error", "-select_streams", "v", "-show_entries",
                                  "frame=key_frame", "-of", "csv=p=0", dumpPath.string()},
                                 &out),
              0);
    EXPECT_EQ(countFrames(out, '1') + countFrames(out, '0'), 75) << "every picture of three seconds";
    // The key flag of the samples has to agree with what ffprobe finds in the same bytes.
    EXPECT_EQ(keyPictures, countFrames(out, '1'));
    EXPECT_GE(keyPictures, 3);
}

// Each received picture must be a complete JPEG file that TurboJPEG can open, with the size and
// chroma sampling the sender used.
TEST_F(FfmpegSender, JpegPicturesDecodeWithTurboJpeg) {
    // 26 is the static RTP payload type for JPEG.
    open(26);
    // RTP does not carry the Huffman tables of a JPEG and the receiver puts in the standard ones,
    // so the encoder must use those too; tables optimised per picture would not decode.
    QNTest::ChildProcess video(
        {"ffmpeg", "-v", "error", "-re", "-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=25", "-frames:v",
         "40", "-c:v", "mjpeg", "-huffman", "default", "-pix_fmt", "yuvj420p", "-f", "rtp", url()},
        dir_.path() / "video.log");
    ASSERT_TRUE(video.started());
    receiveUntilDone({&video});
    EXPECT_EQ(feed_->refused, 0);
    ASSERT_EQ(collector_->samples.size(), 40u);
    tjhandle handle = tjInitDecompress();
    // Three bytes per pixel for one 1280x720 picture; each decode overwrites the previous one.
    std::vector<unsigned char> rgb(1280 * 720 * 3);
    for (const auto& s : collector_->samples) {
        ASSERT_EQ(s->sampleType(), QNLib::stJPEG);
        int width = 0;
        int height = 0;
        int subsampling = 0;
        int colorspace = 0;
        ASSERT_EQ(tjDecompressHeader3(handle, s->getData(), static_cast<unsigned long>(s->getSize()), &width,
                                      &height, &subsampling, &colorspace),
                  0);
        EXPECT_EQ(width, 1280);
        EXPECT_EQ(height, 720);
        EXPECT_EQ(subsampling, TJSAMP_420);
        // The pitch of 0 means tightly packed rows, which matches the size of rgb.
        EXPECT_EQ(tjDecompress2(handle, s->getData(), static_cast<unsigned long>(s->getSize()), rgb.data(),
                                1280, 0, 720, TJPF_RGB, 0),
                  0)
            << tjGetErrorStr2(handle);
    }
    tjDestroy(handle);
}

}  // namespace
