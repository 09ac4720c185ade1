// The server link against the real transport library and capture-sim on loopback.
#include "link/qor_tavu_client.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <regex>
#include <span>
#include <thread>

#include "sim_process.h"
#include "traffic_generator.h"

namespace tracer {
namespace {

using namespace std::chrono_literals;

const std::string kSimPath = std::string(TRACER_DIST_DIR) + "/capture-sim";

std::string Params(uint16_t port) {
  return "127.0.0.1:0,127.0.0.1:" + std::to_string(port);
}

// A port with nothing listening on it.
uint16_t UnusedPort() {
  // The port is still zero when the socket is bound, so the system picks a free one and
  // getsockname reads back which. The socket never listens and is closed again, so a connection to
  // the returned port is refused until a test starts a server there.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

// Records the link's events as they arrive on the library's thread.
struct TRecorder {
  // Guards every field below. The handlers write on the library's thread while the test thread
  // reads.
  std::mutex mutex;
  std::condition_variable changed;
  int connected = 0;
  int disconnected = 0;
  std::vector<uint32_t> reasons;            // LastConnectionErr inside each disconnected event
  std::vector<bool> connected_during_down;  // Connected read inside each disconnected event
  std::vector<std::thread::id> down_threads;
  std::vector<std::vector<uint8_t>> frames;

  // The handlers capture this recorder, so it must outlive the client. The tests declare it before
  // the client, which makes it the later of the two to be destroyed. With with_receive false the
  // test sets a frame handler of its own.
  void Attach(TQOR_TAVUClient& client, bool with_receive = true) {
    client.SetOnConnected([this](TQOR_TAVUClient&) { Update([&] { ++connected; }); });
    client.SetOnDisconnected([this](TQOR_TAVUClient& sender) {
      // The count and its details change under one lock. Whoever sees disconnected == 2 can
      // therefore read reasons[1] and the other lists at the same index. The client is queried
      // inside the handler because its state changes once the handler has returned.
      Update([&] {
        ++disconnected;
        reasons.push_back(sender.LastConnectionErr());
        connected_during_down.push_back(sender.Connected());
        down_threads.push_back(std::this_thread::get_id());
      });
    });
    if (with_receive) {
      client.SetOnDataReceive([this](TQOR_TAVUClient&, TDataBlock& data, uint32_t size) {
        // Copies the bytes and leaves the block with the caller, unlike a handler that moves the
        // block out.
        Update([&] { frames.emplace_back(data.get(), data.get() + size); });
      });
    }
  }
  template <typename F>
  void Update(F change) {
    {
      std::lock_guard lock(mutex);
      change();
    }
    // Notified after the lock is released, so a woken waiter does not run straight into a mutex
    // that is still held.
    changed.notify_all();
  }
  template <typename F>
  auto Read(F value) {
    // The plain auto return type makes the result a copy, which stays valid after the mutex is
    // released.
    std::lock_guard lock(mutex);
    return value();
  }
  template <typename P>
  bool WaitFor(P done, std::chrono::milliseconds timeout = 10s) {
    std::unique_lock lock(mutex);
    // The condition runs with the mutex held, so it reads the fields directly. Calling Read inside
    // it would lock the same mutex twice. The result is false when the time runs out with the
    // condition still unmet.
    return changed.wait_for(lock, timeout, [&] { return done(); });
  }
};

// Connected turns false right after the disconnected handler has returned.
bool BecomesDisconnected(const TQOR_TAVUClient& client) {
  // Up to 5000 waits of a millisecond, so at least five seconds before giving up. The wait is
  // needed because a test can see the disconnected event counted while the handler is still
  // running and Connected is still true.
  for (int i = 0; i < 5000 && client.Connected(); ++i) std::this_thread::sleep_for(1ms);
  return !client.Connected();
}

// The same seed gives the same frames as a capture-sim started with that --seed, so the tests can
// compare received bytes without a recorded file.
std::vector<std::vector<uint8_t>> GeneratedFrames(uint64_t seed, std::size_t count) {
  sim::TTrafficGenerator generator(seed, {});
  std::vector<std::vector<uint8_t>> frames;
  for (std::size_t i = 0; i < count; ++i) frames.push_back(generator.Next().Bytes);
  return frames;
}

// The application name starts at byte 16 and runs to the end of the frame. The size check comes
// first because the iterator begin() + 16 needs that many bytes; when it fails, only this helper
// returns and the calling test goes on.
void ExpectStartInformation(const std::vector<uint8_t>& frame, const std::string& app) {
  ASSERT_GE(frame.size(), 16u);
  EXPECT_EQ(frame[0], 5);
  EXPECT_EQ(std::string(frame.begin() + 16, frame.end()), app);
}

TEST(ServerLink, ReceivesEveryFrameInOrderIntoBlocksTheHandlerKeeps) {
  constexpr std::size_t kCount = 5000;
  sim::TSimProcess sim(kSimPath, {"--listen", "127.0.0.1:0", "--count", std::to_string(kCount),
                                  "--seed", "42", "--heartbeat", "3600", "--app", "sim-a"});
  TRecorder events;
  std::vector<std::pair<TDataBlock, uint32_t>> kept;
  std::vector<const uint8_t*> addresses;
  {
    TQOR_TAVUClient client;
    events.Attach(client, false);
    // These two lists have no lock: the library's thread fills them, and the test reads them only
    // after it has seen the disconnection and the client is gone. The address is noted before the
    // move, while data still holds the block.
    client.SetOnDataReceive([&](TQOR_TAVUClient&, TDataBlock& data, uint32_t size) {
      addresses.push_back(data.get());
      kept.emplace_back(std::move(data), size);  // the handler takes the block over
    });
    client.SetConnectionParams(Params(sim.Port()));
    client.SetConnected(true);
    EXPECT_EQ(client.LastError(), 0);
    ASSERT_TRUE(events.WaitFor([&] { return events.disconnected == 1; }))
        << "the server ends after its frames";
    // A server that ends by itself counts as a loss with a reason, whereas a disconnection the
    // client asked for has reason 0.
    EXPECT_EQ(events.reasons[0], static_cast<uint32_t>(ECONNRESET));
    EXPECT_TRUE(events.connected_during_down[0]);
    EXPECT_TRUE(BecomesDisconnected(client));
  }
  ASSERT_EQ(sim.Wait(), 0);
  // The simulator's figure leaves out the start information, so it says 5000 where the client kept
  // 5001 frames.
  EXPECT_NE(sim.Output().find("signalling frames            5000\n"), std::string::npos)
      << sim.Output();

  // The start information comes first, so generated frame i is found at kept[i + 1].
  ASSERT_EQ(kept.size(), kCount + 1);
  ExpectStartInformation(
      std::vector<uint8_t>(kept[0].first.get(), kept[0].first.get() + kept[0].second), "sim-a");
  const auto expected = GeneratedFrames(42, kCount);
  for (std::size_t i = 0; i < kCount; ++i) {
    const auto& [block, size] = kept[i + 1];
    ASSERT_EQ(std::vector<uint8_t>(block.get(), block.get() + size), expected[i]) << "frame " << i;
  }
  // Sorting brings equal addresses together, so adjacent_find reaches the end only when all
  // differ. The blocks are all still held in kept, so no address can repeat just because memory
  // was freed and handed out again.
  std::sort(addresses.begin(), addresses.end());
  EXPECT_EQ(std::adjacent_find(addresses.begin(), addresses.end()), addresses.end())
      << "every frame has a block of its own";
}

// Borrowed frames and batch ends: from our library one batch end per read, from a library
// without the export one per frame. Either way every frame is followed by a batch end.
TEST(ServerLink, FramesComeInBatchesThatEndAfterTheirLastFrame) {
  // The same traffic runs through both libraries. Only the number of batch ends may differ, not
  // the frames or their order.
  struct Case {
    const char* library;
    bool batches;
  };
  for (const Case& c :
       {Case{transport::kLibraryName, true}, Case{TEST_LIBRARY_WITHOUT_BATCH_END, false}}) {
    SCOPED_TRACE(c.library);
    constexpr std::size_t kCount = 3000;
    sim::TSimProcess sim(kSimPath, {"--listen", "127.0.0.1:0", "--count", std::to_string(kCount),
                                    "--seed", "42", "--heartbeat", "3600", "--app", "sim-a"});
    TRecorder events;
    std::vector<std::vector<uint8_t>> frames;
    std::vector<std::size_t> batch_ends;  // frames received at each batch end
    {
      TQOR_TAVUClient client(c.library);
      events.Attach(client, false);
      // The span is only borrowed for the call, so the bytes are copied before the handler
      // returns.
      client.SetOnFrameReceive([&](TQOR_TAVUClient&, std::span<const uint8_t> frame) {
        frames.emplace_back(frame.begin(), frame.end());
      });
      // Stores a running total: ends at 3 and 7 would mean a batch of three frames followed by one
      // of four.
      client.SetOnReceiveBatchEnd([&](TQOR_TAVUClient&) { batch_ends.push_back(frames.size()); });
      client.SetConnectionParams(Params(sim.Port()));
      client.SetConnected(true);
      // Asked only after SetConnected(true), because the library is loaded by connecting and not
      // by the constructor.
      EXPECT_EQ(client.LibraryReportsBatches(), c.batches);
      ASSERT_TRUE(events.WaitFor([&] { return events.disconnected == 1; }));
    }
    ASSERT_EQ(sim.Wait(), 0);
    ASSERT_EQ(frames.size(), kCount + 1);
    ExpectStartInformation(frames[0], "sim-a");
    const auto expected = GeneratedFrames(42, kCount);
    for (std::size_t i = 0; i < kCount; ++i) ASSERT_EQ(frames[i + 1], expected[i]) << i;
    ASSERT_FALSE(batch_ends.empty());
    // The last total must be 3001. A smaller one would mean that frames arrived after the final
    // batch end, and a consumer that acts on batch ends would leave them waiting.
    EXPECT_EQ(batch_ends.back(), kCount + 1) << "the last frame ends a batch";
    // Totals that strictly grow mean each further batch brought at least one frame.
    for (std::size_t i = 1; i < batch_ends.size(); ++i)
      ASSERT_GT(batch_ends[i], batch_ends[i - 1]) << "no empty batch";
    if (c.batches)
      EXPECT_LT(batch_ends.size(), frames.size()) << "frames read together end together";
    else
      EXPECT_EQ(batch_ends.size(), frames.size()) << "every frame is a batch of its own";
  }
}

TEST(ServerLink, ReportsALossWithItsReasonOnceAndConnectsAgain) {
  // The port is chosen before any server exists, so the client can first be refused there and
  // later find the simulator on the same address.
  const uint16_t port = UnusedPort();
  TRecorder events;
  TQOR_TAVUClient client;
  events.Attach(client);
  client.SetConnectionParams(Params(port));
  client.SetConnected(true);

  // Nobody listens: one refusal is reported, the retries after it are not.
  ASSERT_TRUE(events.WaitFor([&] { return events.disconnected == 1; }));
  EXPECT_EQ(events.reasons[0], static_cast<uint32_t>(ECONNREFUSED));
  // A refusal arrives on another thread after the attempt, unlike a missing library, which is
  // reported inside SetConnected.
  EXPECT_NE(events.down_threads[0], std::this_thread::get_id());

  auto sim = std::make_unique<sim::TSimProcess>(
      kSimPath,
      std::vector<std::string>{"--listen", "127.0.0.1:" + std::to_string(port), "--rate", "200"});
  // SetConnected is not called again: the client's own retries find the new server.
  ASSERT_TRUE(events.WaitFor([&] { return events.connected == 1 && events.frames.size() > 5; }));
  EXPECT_TRUE(client.Connected());
  EXPECT_EQ(events.Read([&] { return events.disconnected; }), 1);

  sim->Signal(SIGTERM);  // the server goes away
  // Waiting for the exit ensures the first server is gone before a second one listens on the same
  // port.
  ASSERT_EQ(sim->Wait(), 0);
  ASSERT_TRUE(events.WaitFor([&] { return events.disconnected == 2; }));
  EXPECT_EQ(events.reasons[1], static_cast<uint32_t>(ECONNRESET));
  EXPECT_TRUE(events.connected_during_down[1]);
  EXPECT_TRUE(BecomesDisconnected(client));
  EXPECT_EQ(client.LastConnectionErr(), static_cast<uint32_t>(ECONNRESET));

  std::this_thread::sleep_for(1500ms);  // a refused retry in between is no new loss
  EXPECT_EQ(events.Read([&] { return events.disconnected; }), 2);

  sim = std::make_unique<sim::TSimProcess>(
      kSimPath,
      std::vector<std::string>{"--listen", "127.0.0.1:" + std::to_string(port), "--rate", "200"});
  const std::size_t before = events.Read([&] { return events.frames.size(); });
  ASSERT_TRUE(
      events.WaitFor([&] { return events.connected == 2 && events.frames.size() > before; }));
  EXPECT_TRUE(client.Connected());
  // Frames are still arriving, and a push_back on the library's thread could move the vector's
  // storage during the access. Declared last, the lock is also released before the client is
  // destroyed, so a handler running during that teardown can still take the mutex.
  std::lock_guard lock(events.mutex);
  EXPECT_EQ(events.frames[before][0], 5) << "a new connection starts with the start information";
}

TEST(ServerLink, WritingConnectedTwiceChangesNothingTheSecondTime) {
  sim::TSimProcess sim(kSimPath, {"--listen", "127.0.0.1:0", "--rate", "50"});
  TRecorder events;
  TQOR_TAVUClient client;
  events.Attach(client);
  client.SetConnectionParams(Params(sim.Port()));
  client.SetConnected(true);
  ASSERT_TRUE(events.WaitFor([&] { return events.connected == 1; }));
  // Kept to show that one termination lasts through repeated writes, a disconnection and a new
  // connection.
  const int32_t termination = client.Termination();
  EXPECT_GT(termination, 0);

  client.SetConnected(true);
  EXPECT_EQ(client.LastError(), 0);
  EXPECT_EQ(client.Termination(), termination);

  client.SetConnected(false);
  // Read without waiting on purpose: a requested disconnection has already run its handler when
  // SetConnected returns.
  EXPECT_EQ(events.Read([&] { return events.disconnected; }), 1)
      << "reported before SetConnected returns";
  EXPECT_EQ(events.Read([&] { return events.reasons.at(0); }), 0u);
  EXPECT_FALSE(client.Connected());
  // Disconnecting twice is no error and raises no second event, which the count after the pause
  // confirms.
  client.SetConnected(false);
  EXPECT_EQ(client.LastError(), 0);

  std::this_thread::sleep_for(1500ms);  // no reconnection after a requested disconnection
  EXPECT_EQ(events.Read([&] { return events.connected; }), 1);
  EXPECT_EQ(events.Read([&] { return events.disconnected; }), 1);

  client.SetConnected(true);  // the same termination connects again
  ASSERT_TRUE(events.WaitFor([&] { return events.connected == 2; }));
  EXPECT_EQ(client.Termination(), termination);
  sim.Signal(SIGTERM);
  EXPECT_EQ(sim.Wait(), 0);
  // The server counts one start information per connection, so two connections must show as 2.
  EXPECT_NE(sim.Output().find("start information            2"), std::string::npos) << sim.Output();
}

TEST(ServerLink, HandlerErrorsNeverReachTheLibrary) {
  sim::TSimProcess sim(kSimPath,
                       {"--listen", "127.0.0.1:0", "--count", "200", "--heartbeat", "3600"});
  TRecorder events;
  // Atomic because the handler counts on the library's thread while the test reads the value.
  std::atomic<int> calls{0};
  TQOR_TAVUClient client;
  events.Attach(client, false);
  client.SetOnConnected(
      [](TQOR_TAVUClient&) { throw std::runtime_error("connected handler fails"); });
  client.SetOnDataReceive([&](TQOR_TAVUClient&, TDataBlock&, uint32_t) {
    ++calls;
    throw std::runtime_error("receive handler fails");
  });
  client.SetConnectionParams(Params(sim.Port()));
  client.SetConnected(true);
  ASSERT_TRUE(events.WaitFor([&] { return events.disconnected == 1; }));
  // 200 generated frames plus the start information make 201. Reaching that number shows that a
  // throwing handler costs neither the later frames nor the connection.
  EXPECT_EQ(calls.load(), 201) << "disconnected with reason " << events.reasons.at(0);
  EXPECT_EQ(sim.Wait(), 0);
}

TEST(ServerLink, MissingLibraryReportsTheDisconnectionAtOnce) {
  TRecorder events;
  TQOR_TAVUClient client("libcl_tavu_transport_not_installed.so");
  events.Attach(client);
  client.SetConnectionParams(Params(UnusedPort()));
  client.SetConnected(true);
  // Raised within SetConnected, on this thread.
  EXPECT_EQ(events.disconnected, 1);
  ASSERT_EQ(events.down_threads.size(), 1u);
  EXPECT_EQ(events.down_threads[0], std::this_thread::get_id());
  EXPECT_EQ(client.LastError(), 5);
  // The failure shows in LastError only; no connection was tried, so there is no connection error
  // to report.
  EXPECT_EQ(client.LastConnectionErr(), 0u);
  EXPECT_FALSE(client.Connected());
  EXPECT_EQ(client.Termination(), -1);
}

// An incomplete library gives the same LastError as a missing one, but raises no disconnected
// event.
TEST(ServerLink, LibraryWithoutSendToServerIsRefusedWithoutEvent) {
  TRecorder events;
  {
    TQOR_TAVUClient client(TEST_LIBRARY_WITHOUT_SEND);
    events.Attach(client);
    client.SetConnectionParams(Params(UnusedPort()));
    client.SetConnected(true);
    EXPECT_EQ(client.LastError(), 5);
    EXPECT_FALSE(client.LibraryLoaded());
    EXPECT_EQ(client.Termination(), -1) << "no termination from an incomplete library";
    EXPECT_FALSE(client.Connected());
  }
  // Leaves time for a late event, including one caused by destroying the client. Both counters
  // only grow, so a sum of 0 means neither event came.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(events.Read([&] { return events.disconnected + events.connected; }), 0);
}

TEST(ServerLink, ConnectionInfoAndServerName) {
  const uint16_t port = UnusedPort();
  TRecorder events;
  TQOR_TAVUClient client;
  events.Attach(client);
  client.SetConnectionParams(Params(port));
  EXPECT_EQ(client.ConnectionInfo(), "") << "no library loaded yet";
  client.SetConnected(true);
  ASSERT_TRUE(events.WaitFor([&] { return events.disconnected == 1; }));

  // Short text: fits the first buffer.
  const std::string remote = "127.0.0.1:" + std::to_string(port);
  // With a five-digit port this text has 37 characters, while the connected form further down has
  // 82.
  EXPECT_EQ(client.ConnectionInfo(), "remote " + remote + ", not connected");
  EXPECT_EQ(client.ConnectedServerWS(), Params(port)) << "not connected: the parameter text";

  // The client is still retrying this address, so starting a server there is enough to connect it.
  sim::TSimProcess sim(kSimPath, {"--listen", remote, "--rate", "10"});
  ASSERT_TRUE(events.WaitFor([&] { return events.connected == 1; }));
  // Long text: the first buffer is too small and a second call fills an enlarged one.
  const std::string info = client.ConnectionInfo();
  EXPECT_GT(info.size(), 60u);
  EXPECT_TRUE(
      std::regex_match(info, std::regex("local 127\\.0\\.0\\.1:[0-9]+, remote " +
                                        std::regex_replace(remote, std::regex("\\."), "\\.") +
                                        ", connected since [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:]{8}")))
      << info;
  EXPECT_EQ(client.ConnectedServerWS(), "localhost");
}

}  // namespace
}  // namespace tracer
