// libcl_tavu_transport.so through its exports: framing, protocol errors, sending, the connection
// information buffer protocol and host names, against a scripted server on loopback.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "transport/tavu_transport.h"

namespace {

using namespace std::chrono_literals;

// The library's exports, resolved from the built file.
struct TLibrary {
  // RTLD_NOW makes an unresolved symbol fail the load here instead of at a later call. RTLD_LOCAL
  // keeps the library's symbols out of the global scope. The handle is null on failure, which
  // SetUp checks.
  void* handle = dlopen(TRACER_DIST_DIR "/libcl_tavu_transport.so", RTLD_NOW | RTLD_LOCAL);
  template <typename T>
  T Get(const char* name) const {
    return reinterpret_cast<T>(dlsym(handle, name));
  }
  // Pointers obtained from Get must not be called after this, as the code behind them may be
  // unmapped.
  ~TLibrary() {
    if (handle) dlclose(handle);
  }
};

// A server that accepts one client and runs a script on the accepted socket.
class TScriptedServer {
 public:
  explicit TScriptedServer(std::function<void(int)> script) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is still 0 here, so the kernel picks a free one and getsockname reads it back.
    // Binding and listening end before the constructor returns, so a client may connect even if
    // the thread has not yet reached accept.
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener_, 1);
    socklen_t length = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this, script] {
      const int client = accept(listener_, nullptr, nullptr);
      // Published before the script runs, so that the destructor can wake a script blocked in
      // recv.
      client_ = client;
      if (client >= 0) {
        script(client);
        close(client);
      }
    });
  }
  // The order matters: the shutdowns wake a thread waiting in accept or recv, join then waits for
  // the script to end, and the listener is closed only when the thread can no longer use it.
  ~TScriptedServer() {
    shutdown(listener_, SHUT_RDWR);
    if (const int client = client_.load(); client >= 0) shutdown(client, SHUT_RDWR);
    thread_.join();
    close(listener_);
  }
  std::string Params() const { return "127.0.0.1:0,127.0.0.1:" + std::to_string(port_); }

 private:
  int listener_ = -1;
  std::atomic<int> client_{-1};
  uint16_t port_ = 0;
  std::thread thread_;
};

// Puts a four-byte little-endian length before the frame, not counting those four bytes: 1000
// becomes E8 03 00 00. The length is a separate argument so that a test can announce one that does
// not match the frame.
std::vector<uint8_t> Wire(const std::vector<uint8_t>& frame, uint32_t length) {
  std::vector<uint8_t> out{uint8_t(length), uint8_t(length >> 8), uint8_t(length >> 16),
                           uint8_t(length >> 24)};
  out.insert(out.end(), frame.begin(), frame.end());
  return out;
}

// One send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed peer into
// an error return instead of a SIGPIPE that would end the test program. An error just stops the
// sending.
void SendAll(int fd, const std::vector<uint8_t>& bytes) {
  for (std::size_t sent = 0; sent < bytes.size();) {
    const ssize_t count = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (count <= 0) return;
    sent += static_cast<std::size_t>(count);
  }
}

// Waits for the client to close its side.
void DrainUntilClosed(int fd) {
  // What arrives is thrown away. A script ends with this because returning from it closes the
  // socket, which would end the connection while the test is still checking it.
  char buffer[4096];
  while (recv(fd, buffer, sizeof buffer, 0) > 0) {
  }
}

// Collects what the callbacks report. They may run on a thread other than the test's, so each
// takes the mutex, records the event and wakes WaitFor.
struct TEvents {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::vector<uint8_t>> received, sent;
  int connected = 0, disconnected = 0;
  // At every batch end: how many frames had arrived, and whether it ran on the receive thread.
  std::vector<std::size_t> batch_ends;
  std::thread::id receive_thread;
  bool batch_end_elsewhere = false;

  // The user pointer given to Create comes back here, so the object must outlive the termination.
  static TEvents& Of(void* user) { return *static_cast<TEvents*>(user); }
  static void Receive(int32_t, const void* data, int32_t size, void* user) {
    auto& self = Of(user);
    std::lock_guard lock(self.mutex);
    // The bytes are copied, so the test can compare them after the callback has returned.
    self.received.emplace_back(static_cast<const uint8_t*>(data),
                               static_cast<const uint8_t*>(data) + size);
    self.receive_thread = std::this_thread::get_id();
    self.changed.notify_all();
  }
  static void BatchEnd(int32_t, void* user) {
    auto& self = Of(user);
    std::lock_guard lock(self.mutex);
    // A running total, not the size of the batch: batches of 3 and 2 frames are recorded as 3 and
    // 5.
    self.batch_ends.push_back(self.received.size());
    self.batch_end_elsewhere |= self.receive_thread != std::this_thread::get_id();
    self.changed.notify_all();
  }
  static void Sent(int32_t, const void* data, int32_t size, void* user) {
    auto& self = Of(user);
    std::lock_guard lock(self.mutex);
    self.sent.emplace_back(static_cast<const uint8_t*>(data),
                           static_cast<const uint8_t*>(data) + size);
    self.changed.notify_all();
  }
  static void Connected(int32_t, void* user) {
    auto& self = Of(user);
    std::lock_guard lock(self.mutex);
    ++self.connected;
    self.changed.notify_all();
  }
  static void Disconnected(int32_t, void* user) {
    auto& self = Of(user);
    std::lock_guard lock(self.mutex);
    ++self.disconnected;
    self.changed.notify_all();
  }
  // The condition is evaluated with the mutex held, so it must not lock it again. It is checked
  // before the first wait, so an event that has already happened is not missed. The result is
  // false if it still does not hold after ten seconds.
  template <typename P>
  bool WaitFor(P done) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 10s, done);
  }
};

// The library is declared before the function pointers because their initializers look names up in
// it. Members go in reverse order, so it is also closed last.
class TransportExports : public testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(library_.handle, nullptr) << dlerror(); }
  // Runs before the members are destroyed, so the termination is gone before the events its
  // callbacks write to. A handle that is not positive means there is nothing to destroy.
  void TearDown() override {
    if (handle_ > 0) Destroy(handle_);
  }
  // Only creates the termination; the connection starts with Connect, which leaves room to set the
  // batch end callback in between.
  int32_t Open(const std::string& params) {
    const int32_t result = Create(params.c_str(), &TEvents::Receive, &TEvents::Sent,
                                  &TEvents::Disconnected, &TEvents::Connected, &handle_, &events_);
    EXPECT_EQ(result, 0);
    EXPECT_GT(handle_, 0);
    return handle_;
  }
  uint32_t Reason() {
    uint32_t reason = 0;
    EXPECT_EQ(GetReason(handle_, &reason), 0);
    return reason;
  }

  TLibrary library_;
  TavuCreateTermination Create = library_.Get<TavuCreateTermination>("CreateTermination");
  TavuConnectToServer Connect = library_.Get<TavuConnectToServer>("ConnectToServer");
  TavuDisconnectFromServer Disconnect =
      library_.Get<TavuDisconnectFromServer>("DisconnectFromServer");
  TavuDestroyTermination Destroy = library_.Get<TavuDestroyTermination>("DestroyTermination");
  TavuGetConnectionInfo GetInfo = library_.Get<TavuGetConnectionInfo>("GetConnectionInfo");
  TavuGetDesconnectReason GetReason = library_.Get<TavuGetDesconnectReason>("GetDesconnectReason");
  TavuSendToServer Send = library_.Get<TavuSendToServer>("SendToServer");
  TavuSetReceiveBatchEndEvent SetBatchEnd =
      library_.Get<TavuSetReceiveBatchEndEvent>("SetReceiveBatchEndEvent");
  TavuGetDNSFistServerName HostName =
      library_.Get<TavuGetDNSFistServerName>("GetDNSFistServerName");
  TEvents events_;
  int32_t handle_ = -1;
};

TEST_F(TransportExports, EveryFrameIsOneCallbackHoweverTheBytesArrive) {
  // The wire sizes are 13, 1004, 7 and 1048580 bytes, four of them for the length each time.
  const std::vector<std::vector<uint8_t>> frames = {{0, 0, 1, 2, 3, 4, 0, 0, 0},
                                                    std::vector<uint8_t>(1000, 0x5A),
                                                    {1, 2, 3},
                                                    std::vector<uint8_t>(1024 * 1024, 7)};
  TScriptedServer server([&](int fd) {
    std::vector<uint8_t> stream;
    for (const auto& frame : frames) {
      const auto wire = Wire(frame, static_cast<uint32_t>(frame.size()));
      stream.insert(stream.end(), wire.begin(), wire.end());
    }
    // The first frames a byte at a time, the rest (with the largest frame allowed) at once.
    for (std::size_t i = 0; i < 1020; ++i) {
      SendAll(fd, {stream[i]});
      if (i % 97 == 0) std::this_thread::sleep_for(1ms);
    }
    // The first two frames take 13 + 1004 = 1017 bytes, so the cut at 1020 falls inside the third
    // frame's length field, after three of its four bytes.
    SendAll(fd, std::vector<uint8_t>(stream.begin() + 1020, stream.end()));
    DrainUntilClosed(fd);
  });
  Open(server.Params());
  ASSERT_EQ(Connect(handle_), 0);
  ASSERT_TRUE(events_.WaitFor([&] { return events_.received.size() == frames.size(); }));
  std::lock_guard lock(events_.mutex);
  EXPECT_EQ(events_.received, frames);
  EXPECT_EQ(events_.connected, 1);
}

// The optional export: after the frames of one read, one batch end, on the receive thread.
TEST_F(TransportExports, TheFramesOfOneReadEndWithOneBatchEnd) {
  ASSERT_NE(SetBatchEnd, nullptr);
  constexpr std::size_t kBurst = 200;
  TScriptedServer server([&](int fd) {
    std::vector<uint8_t> burst;  // one send: one read on loopback, or very few
    for (std::size_t i = 0; i < kBurst; ++i) {
      const auto wire = Wire({1, 2, 3, 4, 5, 6, 7, 8, uint8_t(i)}, 9);
      burst.insert(burst.end(), wire.begin(), wire.end());
    }
    SendAll(fd, burst);
    // Then a frame split over two sends: its batch ends only once it is whole.
    const auto last = Wire(std::vector<uint8_t>(20, 0xEE), 20);
    // Ten bytes are the four of the length and six of the twenty of the frame. The pause makes it
    // likely that the halves are read separately.
    SendAll(fd, std::vector<uint8_t>(last.begin(), last.begin() + 10));
    std::this_thread::sleep_for(20ms);
    SendAll(fd, std::vector<uint8_t>(last.begin() + 10, last.end()));
    DrainUntilClosed(fd);
  });
  Open(server.Params());
  EXPECT_EQ(SetBatchEnd(handle_ + 1000, &TEvents::BatchEnd), EBADF);
  // Set before connecting, so that the first batch is not missed.
  ASSERT_EQ(SetBatchEnd(handle_, &TEvents::BatchEnd), 0);
  ASSERT_EQ(Connect(handle_), 0);
  // Waits for the batch end and not for the last frame, since the callback for the frame comes
  // first.
  ASSERT_TRUE(events_.WaitFor(
      [&] { return !events_.batch_ends.empty() && events_.batch_ends.back() == kBurst + 1; }));
  std::lock_guard lock(events_.mutex);
  ASSERT_EQ(events_.received.size(), kBurst + 1);
  EXPECT_EQ(events_.received.back(), std::vector<uint8_t>(20, 0xEE));
  // Every batch end follows at least one new frame, and frames are batched, not one by one.
  for (std::size_t i = 1; i < events_.batch_ends.size(); ++i)
    EXPECT_GT(events_.batch_ends[i], events_.batch_ends[i - 1]);
  EXPECT_GE(events_.batch_ends.front(), 1u);
  // The limit is 200 / 4 = 50, which tolerates a burst split over several reads, while one batch
  // end per frame would give about 200.
  EXPECT_LT(events_.batch_ends.size(), kBurst / 4) << "a batch end per read, not per frame";
  EXPECT_FALSE(events_.batch_end_elsewhere);
}

// The lengths are zero, one byte over the largest frame allowed, and all bits set, which would be
// -1 if read as signed.
TEST_F(TransportExports, BadLengthsDropTheConnectionAsProtocolError) {
  for (const uint32_t length : {0u, 1024u * 1024u + 1u, 0xFFFFFFFFu}) {
    // Each round has its own events and handle, so the counts start from zero.
    TEvents events;
    TScriptedServer server([&](int fd) {
      SendAll(fd, Wire({9, 9, 9}, 3));
      // Only the four length bytes are sent, so the refusal has to come from the length itself and
      // not from any frame bytes.
      SendAll(fd, Wire({}, length));
      DrainUntilClosed(fd);
    });
    int32_t handle = -1;
    ASSERT_EQ(Create(server.Params().c_str(), &TEvents::Receive, &TEvents::Sent,
                     &TEvents::Disconnected, &TEvents::Connected, &handle, &events),
              0);
    ASSERT_EQ(Connect(handle), 0);
    ASSERT_TRUE(events.WaitFor([&] { return events.disconnected == 1; })) << length;
    uint32_t reason = 0;
    EXPECT_EQ(GetReason(handle, &reason), 0);
    EXPECT_EQ(reason, static_cast<uint32_t>(EPROTO)) << length;
    EXPECT_EQ(events.received.size(), 1u) << "the frame before the bad length arrives";
    EXPECT_EQ(Destroy(handle), 0);
  }
}

TEST_F(TransportExports, SendsOneFrameAndReportsItSent) {
  // Declared outside the block so that both outlive the server thread. The vector has no lock: it
  // is compared only after the server's destructor has joined the thread.
  std::vector<uint8_t> arrived;
  std::atomic<bool> read_done{false};
  {
    TScriptedServer server([&](int fd) {
      uint8_t buffer[64];
      while (arrived.size() < 9) {
        const ssize_t count = recv(fd, buffer, sizeof buffer, 0);
        if (count <= 0) break;
        arrived.insert(arrived.end(), buffer, buffer + count);
      }
      // Set even when the connection ends early. The test thread polls it for at most 500 times 10
      // ms, about five seconds.
      read_done = true;
      DrainUntilClosed(fd);
    });
    const uint8_t frame[5] = {0xA1, 0xB2, 0xC3, 0xD4, 0xE5};
    Open(server.Params());
    EXPECT_EQ(Send(handle_, frame, 5), ENOTCONN);
    ASSERT_EQ(Connect(handle_), 0);
    ASSERT_TRUE(events_.WaitFor([&] { return events_.connected == 1; }));
    ASSERT_EQ(Send(handle_, frame, 5), 0);
    ASSERT_TRUE(events_.WaitFor([&] { return events_.sent.size() == 1; }));
    // The callback reports the frame as it was given to Send, without the length that goes on the
    // wire.
    EXPECT_EQ(events_.sent[0], std::vector<uint8_t>(frame, frame + 5));
    ASSERT_EQ(Disconnect(handle_), 0);
    EXPECT_EQ(events_.disconnected, 1)
        << "a requested disconnection is reported before the call returns";
    EXPECT_EQ(Reason(), 0u);
    Destroy(handle_);
    // Keeps TearDown from destroying the same handle again.
    handle_ = -1;
    // The server's end is shut down when it goes: let it read what was sent first.
    for (int i = 0; i < 500 && !read_done; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }  // the server has ended: what it read can be looked at
  EXPECT_EQ(arrived, (std::vector<uint8_t>{5, 0, 0, 0, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5}));
}

TEST_F(TransportExports, ConnectionInfoTellsTheSizeItNeeds) {
  Open("127.0.0.1:0,127.0.0.1:9");
  const std::string expected = "remote 127.0.0.1:9, idle";
  char buffer[64];
  uint32_t size = 10;
  // The size is read as the capacity and written as the size needed. The text has 24 characters,
  // so 10 is refused and 25, with the terminator, is written back. The second call passes exactly
  // that and succeeds.
  EXPECT_EQ(GetInfo(handle_, buffer, &size), 4);
  EXPECT_EQ(size, expected.size() + 1);
  EXPECT_EQ(GetInfo(handle_, buffer, &size), 0);
  EXPECT_EQ(size, expected.size() + 1);
  EXPECT_EQ(std::string(buffer), expected);
  EXPECT_EQ(GetInfo(handle_, buffer, nullptr), EINVAL);
  EXPECT_EQ(GetInfo(handle_ + 1000, buffer, &size), EBADF);
  int32_t other = -1;
  EXPECT_EQ(Create("no remote end", nullptr, nullptr, nullptr, nullptr, &other, nullptr), EINVAL);
  // A refused creation leaves the caller's handle as it was.
  EXPECT_EQ(other, -1);
}

TEST_F(TransportExports, HostNamesOfLoopback) {
  struct TCase {
    const char* host;
    uint32_t capacity;
    bool found;
    const char* name;
  };
  for (const auto& c :
       {TCase{"127.0.0.1", 101, true, "localhost"}, TCase{"localhost", 101, true, "localhost"},
        TCase{"127.0.0.1", 9, false, ""}, TCase{"", 101, false, ""}}) {
    char buffer[101] = {};
    uint32_t size = c.capacity;
    // Here nonzero means success, unlike the calls that return 0 for it. "localhost" has nine
    // characters, so a capacity of 9 fails for want of room for the terminator.
    EXPECT_EQ(HostName(c.host, buffer, &size) != 0, c.found) << c.host;
    if (c.found) {
      // On success the size is the length without the terminator, whereas GetInfo counts it.
      EXPECT_EQ(std::string(buffer, size), c.name);
    }
  }
}

}  // namespace
