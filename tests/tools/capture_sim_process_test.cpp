// capture-sim as a running program: what a client receives, the summary it prints and writes,
// replay, heartbeats and the end on SIGTERM.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <pcap/dlt.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>

#include "message_names.h"
#include "sim_process.h"
#include "support/capture_writer.h"

namespace tracer::sim {
namespace {

// Starts capture-sim as a child process through TSimProcess, reads from it as a TCP client with
// ReceiveFrames, and checks the frames together with the exit code, the printed summary or the
// JSON summary. The connection opens with one start frame, so a run with --count 4000 delivers
// 4001 frames when heartbeats are off. Runs with --count close the connection themselves: a test
// reads to the end and then calls Wait. Replays without a count are read up to a limit and stopped
// with SIGTERM before Wait.
const std::string kSimPath = std::string(TRACER_DIST_DIR) + "/capture-sim";

// Reads length-prefixed frames until the server closes the connection or `limit` frames arrived.
std::vector<std::vector<uint8_t>> ReceiveFrames(uint16_t port, std::size_t limit = SIZE_MAX) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // EXPECT is used because ASSERT macros need a function returning void. After a failed connect
  // the first recv fails too, so the caller gets an empty list.
  EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  std::vector<std::vector<uint8_t>> frames;
  // Bytes received but not yet cut into frames. TCP keeps no message borders, so one recv may end
  // inside a frame or bring several.
  std::vector<uint8_t> data;
  uint8_t buffer[65536];
  // The limit is tested between reads, so a last read that brings extra frames returns more than
  // `limit`; callers that compare the exact size notice this.
  while (frames.size() < limit) {
    const ssize_t count = recv(fd, buffer, sizeof buffer, 0);
    // Zero is an orderly close and a negative count an error; both end the reading, and an
    // unfinished frame left in `data` is dropped.
    if (count <= 0) break;
    data.insert(data.end(), buffer, buffer + count);
    std::size_t pos = 0;
    while (data.size() - pos >= 4) {
      // The length is little-endian and does not count its own four bytes: 09 00 00 00 announces
      // nine bytes, and `pos` then moves on by 13. The top byte is cast first because shifting a
      // promoted int by 24 could reach the sign bit.
      const uint32_t size = data[pos] | data[pos + 1] << 8 | data[pos + 2] << 16 |
                            static_cast<uint32_t>(data[pos + 3]) << 24;
      if (data.size() - pos - 4 < size) break;
      frames.emplace_back(data.begin() + pos + 4, data.begin() + pos + 4 + size);
      pos += 4 + size;
    }
    // Drops the finished frames and keeps the partial tail, which the next recv completes.
    data.erase(data.begin(), data.begin() + pos);
  }
  close(fd);
  return frames;
}

// Collects each `"name": number` pair by pattern instead of parsing JSON, so it depends on exactly
// one space after the colon and passes over string values. A file that cannot be opened gives an
// empty map.
std::map<std::string, uint64_t> ReadJson(const std::string& path) {
  std::ifstream file(path);
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::map<std::string, uint64_t> counts;
  const std::regex entry("\"([A-Za-z0-9_]+)\": ([0-9]+)");
  for (std::sregex_iterator it(text.begin(), text.end(), entry), end; it != end; ++it) {
    counts[(*it)[1]] = std::stoull((*it)[2]);
  }
  return counts;
}

class CaptureSimProgram : public ::testing::Test {
 protected:
  // The process id keeps test processes running side by side from sharing a file: "summary.json"
  // becomes "summary.json-4711" in process 4711.
  std::string TempFile(const std::string& name) {
    return (std::filesystem::temp_directory_path() / (name + "-" + std::to_string(getpid())))
        .string();
  }
};

TEST_F(CaptureSimProgram, CountEndsTheRunAndTheSummaryMatchesWhatArrived) {
  const std::string json = TempFile("summary.json");
  TSimProcess sim(
      kSimPath, {"--listen", "127.0.0.1:0", "--count", "4000", "--seed", "21", "--app", "capture-x",
                 "--version", "2.5.17", "--mix", "ss7=70,isdn=30", "--summary-json", json});
  const auto frames = ReceiveFrames(sim.Port());
  ASSERT_EQ(sim.Wait(), 0);

  ASSERT_EQ(frames.size(), 4001u);
  const auto& start = frames[0];
  // After nine header bytes come the options given above: 2, 5 and 17 as 16-bit little-endian
  // numbers, then the length 9 and the nine letters of "capture-x".
  EXPECT_EQ(
      std::vector<uint8_t>(start.begin() + 9, start.end()),
      (std::vector<uint8_t>{2, 0, 5, 0, 17, 0, 9, 'c', 'a', 'p', 't', 'u', 'r', 'e', '-', 'x'}));
  std::map<std::string, uint64_t> received;
  // Starts at 1 because the start frame is not part of the summary. The maps must match key for
  // key, so a kind that was not sent may not be listed with a zero.
  for (std::size_t i = 1; i < frames.size(); ++i) ++received[ClassifyFrame(frames[i])];
  EXPECT_EQ(ReadJson(json), received);
  EXPECT_NE(sim.Output().find("signalling frames            4000\n"), std::string::npos)
      << sim.Output();
  std::filesystem::remove(json);
}

TEST_F(CaptureSimProgram, ReplaySendsTheFileOnceOrCyclesUpToTheCount) {
  const std::string sample = std::string(TRACER_TESTDATA_DIR) + "/isup-call-m2ua.hex";
  {
    TSimProcess sim(kSimPath, {"--listen", "127.0.0.1:0", "--replay", sample, "--count", "15"});
    const auto frames = ReceiveFrames(sim.Port());
    ASSERT_EQ(sim.Wait(), 0);
    ASSERT_EQ(frames.size(), 16u);
    // Frame 0 is the start frame, so the six file frames are 1 to 6 and frame 7 is the first one
    // again. Frame 15 is the third of the third pass (15 = 2 * 6 + 3).
    EXPECT_EQ(frames[1], frames[7]) << "the file starts again after its six frames";
    EXPECT_EQ(ClassifyFrame(frames[15]), "CPG");
  }
  {
    const std::string json = TempFile("replay.json");
    TSimProcess sim(kSimPath,
                    {"--listen", "127.0.0.1:0", "--replay", sample, "--summary-json", json});
    // One start frame and six from the file. Without --count the test does not wait for the server
    // to close, hence the limit.
    const auto frames = ReceiveFrames(sim.Port(), 7);
    ASSERT_EQ(frames.size(), 7u);
    sim.Signal(SIGTERM);
    ASSERT_EQ(sim.Wait(), 0);
    EXPECT_EQ(ReadJson(json), (std::map<std::string, uint64_t>{
                                  {"ACM", 1}, {"CPG", 2}, {"IAM", 1}, {"REL", 1}, {"RLC", 1}}));
    std::filesystem::remove(json);
  }
}

TEST_F(CaptureSimProgram, HeartbeatsArriveBetweenPacedFrames) {
  TSimProcess sim(
      kSimPath, {"--listen", "127.0.0.1:0", "--count", "8", "--rate", "10", "--heartbeat", "0.1"});
  const auto frames = ReceiveFrames(sim.Port());
  ASSERT_EQ(sim.Wait(), 0);
  std::size_t heartbeats = 0, signalling = 0;
  for (const auto& frame : frames) {
    // The first byte tells the frame kinds apart. Kind 0 is a bare nine-byte header; kind 5 goes
    // into neither count, which keeps the start frame out of the eight.
    if (frame[0] == 0) {
      EXPECT_EQ(frame.size(), 9u);
      ++heartbeats;
    } else if (frame[0] != 5) {
      ++signalling;
    }
  }
  EXPECT_EQ(signalling, 8u);
  EXPECT_GE(heartbeats, 2u) << "eight frames at ten a second leave room for several heartbeats";
  // The number of heartbeats depends on timing, so the summary is compared with what this client
  // counted.
  EXPECT_NE(sim.Output().find("heartbeats                   " + std::to_string(heartbeats) + "\n"),
            std::string::npos)
      << sim.Output();
}

TEST_F(CaptureSimProgram, CaptureReplayKeepsThePaceOfTheCapture) {
  // Four MTP3 messages 0.2 s apart: the last one is due 0.6 s after the first at pace 1,
  // 0.15 s at pace 4; pace 0 sends as fast as the client reads.
  const std::string capture = TempFile("paced.pcap");
  const std::vector<uint8_t> rlc = {0x85, 0x01, 0x00, 0x00, 0x00, 0x05, 0x00, 0x10, 0x00};
  std::vector<tracer::testing::TPacket> packets;
  // Seconds stay at 1000 and the microseconds run 0, 200000, 400000, 600000, below a full second.
  for (int i = 0; i < 4; ++i) packets.push_back({1000, 200000 * i, rlc});
  tracer::testing::WritePcap(capture, DLT_MTP3, packets);
  struct Case {
    const char* pace;
    double atLeastSeconds;
  };
  // The bounds lie a little under the due times of 0.6 s and 0.15 s. There is no upper bound, so a
  // slow host does not fail the test; at pace 0 the frame count is the real check.
  for (const Case& c : {Case{"1", 0.55}, Case{"4", 0.13}, Case{"0", 0.0}}) {
    SCOPED_TRACE(std::string("--pace ") + c.pace);
    TSimProcess sim(kSimPath, {"--listen", "127.0.0.1:0", "--replay", capture, "--pace", c.pace});
    // Taken before the client connects, so the measured span covers the whole paced sending.
    const auto begin = std::chrono::steady_clock::now();
    const auto frames = ReceiveFrames(sim.Port(), 5);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    ASSERT_EQ(frames.size(), 5u);
    for (std::size_t i = 1; i < frames.size(); ++i) EXPECT_EQ(ClassifyFrame(frames[i]), "RLC");
    EXPECT_GE(seconds, c.atLeastSeconds);
    sim.Signal(SIGTERM);
    EXPECT_EQ(sim.Wait(), 0);
  }
  std::filesystem::remove(capture);
}

TEST_F(CaptureSimProgram, BadOptionsAreRefused) {
  // In turn: an unknown protocol in the mix, a replay file that does not exist, a negative pace,
  // and a listen address without a port. The constructor itself has to throw.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--listen", "127.0.0.1:0", "--mix", "sip=1"},
        std::vector<std::string>{"--listen", "127.0.0.1:0", "--replay", "/nonexistent/frames.hex"},
        std::vector<std::string>{"--listen", "127.0.0.1:0", "--replay",
                                 TRACER_TESTDATA_DIR "/tcpdump-isup-m3ua.pcap", "--pace", "-1"},
        std::vector<std::string>{"--listen", "nowhere"}}) {
    EXPECT_THROW(TSimProcess(kSimPath, args), std::runtime_error) << args.back();
  }
}

}  // namespace
}  // namespace tracer::sim
