// Sessions: batching writes, pacing, heartbeats, the frame limit and the orderly end.
#include "sim_server.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <fstream>
#include <iostream>
#include <optional>

namespace tracer::sim {
namespace {

// Accepts clients and streams length-prefixed frames to each, from a traffic generator or the
// replay list. Pump is the centre of a session: it fills a batch with control frames and the
// signalling frames now due, writes it, and is called again by the write handler or a timer.
// Pending handlers hold shared pointers that keep a session alive, while the server keeps weak
// ones. Close reports to SessionEnded, which in a limited run calls Finish to stop the sessions,
// print the summary and stop the context. There are no locks, so handlers must not run
// concurrently.
constexpr std::size_t kBatchBytes = 64 * 1024;
// At a set rate, frames that fall due within this time go out in one write: at high rates the
// sender wakes once a millisecond instead of once a frame (the rate over any second is the same).
constexpr std::chrono::milliseconds kPaceTick{1};
// Bounds the wait in Drain for a client that does not close its side.
constexpr std::chrono::seconds kLingerForClient{5};

}  // namespace

// One client's connection. It must be created with make_shared and started afterwards, because its
// handlers call shared_from_this.
class TSimServer::TSession : public std::enable_shared_from_this<TSession> {
 public:
  TSession(TSimServer& server, asio::ip::tcp::socket socket, uint64_t limit)
      : server_(server),
        socket_(std::move(socket)),
        heartbeat_timer_(socket_.get_executor()),
        pace_timer_(socket_.get_executor()),
        linger_timer_(socket_.get_executor()),
        limit_(limit) {
    // Each session gets its own generator from the same seed. Whether generator_ is set later
    // tells NextSignalling which source to use.
    if (server_.replay_.empty()) generator_.emplace(server_.options_.Seed, server_.options_.Mix);
    // A replay without a frame limit sends the file once.
    if (!server_.replay_.empty() && limit_ == 0) replay_once_ = true;
  }

  void Start() {
    asio::error_code ec;
    // Fetched now because Close prints it after the socket may have lost its peer; the error code
    // keeps an early disconnect from throwing.
    peer_ = socket_.remote_endpoint(ec);
    socket_.set_option(asio::ip::tcp::no_delay(true), ec);
    std::cout << "capture-sim: client " << peer_ << " connected" << std::endl;
    // Rate and replay pace count from this moment, while the times in control frames count from
    // the server's start.
    started_ = std::chrono::steady_clock::now();
    // Queued before the first Pump, so the start information leads the stream.
    control_.push_back(
        StartInfoFrame(server_.ElapsedMs(), server_.options_.Version, server_.options_.App));
    ArmHeartbeat();
    Read();
    Pump();
  }

  void Stop() { Close(false); }

 private:
  void ArmHeartbeat() {
    if (server_.options_.HeartbeatSeconds <= 0) return;
    heartbeat_timer_.expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(server_.options_.HeartbeatSeconds)));
    heartbeat_timer_.async_wait([self = shared_from_this()](const asio::error_code& ec) {
      if (ec || self->closed_) return;
      self->control_.push_back(HeartbeatFrame(self->server_.ElapsedMs()));
      // If a write is under way, Pump returns at once and the heartbeat waits in control_ for the
      // next batch.
      self->Pump();
      self->ArmHeartbeat();
    });
  }

  // The client sends nothing; reading only notices when it goes away.
  void Read() {
    socket_.async_read_some(asio::buffer(read_buffer_),
                            [self = shared_from_this()](const asio::error_code& ec, std::size_t) {
                              if (self->closed_) return;
                              if (ec) {
                                // Once draining, the client's close is the expected end; before
                                // that it left early.
                                self->Close(self->draining_);
                                return;
                              }
                              self->Read();
                            });
  }

  // A limit takes precedence over the file's length: with a limit of 10 and a file of 4 frames,
  // the replay wraps round. Generated traffic without a limit does not end.
  bool NoMoreSignalling() const {
    if (limit_ != 0) return planned_ >= limit_;
    return replay_once_ && replay_index_ >= server_.replay_.size();
  }

  // A replayed capture is sent at its own pace (scaled): each frame when its packet time, counted
  // from the first packet, has passed; every further round of the file follows 1 ms after the last.
  bool PacedByCapture() const {
    // A negative time in the first frame marks a text replay, which has no packet times to follow.
    return !server_.replay_.empty() && server_.options_.Pace > 0 &&
           server_.replay_.front().TimeMicroseconds >= 0;
  }

  std::chrono::steady_clock::time_point DueOf(std::size_t index) const {
    const auto& replay = server_.replay_;
    const int64_t first = replay.front().TimeMicroseconds;
    // For packet times 5000, 7000 and 9000 a round lasts 4000 + 1000 = 5000. Index 4 is the second
    // frame of the second round, at 5000 + 2000 = 7000 microseconds, or 3.5 ms after the start at
    // pace 2.
    const int64_t round = replay.back().TimeMicroseconds - first + 1000;
    const int64_t offset = static_cast<int64_t>(index / replay.size()) * round +
                           (replay[index % replay.size()].TimeMicroseconds - first);
    return started_ + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                          std::chrono::duration<double, std::micro>(static_cast<double>(offset) /
                                                                    server_.options_.Pace));
  }

  TSimFrame NextSignalling() {
    if (generator_) return generator_->Next();
    // The index keeps growing and is reduced only here, because DueOf derives the round from it.
    // The frame is copied, as the list is shared by the sessions.
    return server_.replay_[replay_index_++ % server_.replay_.size()];
  }

  // Puts a four-octet length, low octet first, before the frame: 300 octets give 2C 01 00 00. The
  // recorded end offset includes this prefix and shares its index with the name.
  void Append(TSimFrame frame) {
    const auto size = static_cast<uint32_t>(frame.Bytes.size());
    for (int i = 0; i < 4; ++i) batch_.push_back(static_cast<uint8_t>(size >> (8 * i)));
    batch_.insert(batch_.end(), frame.Bytes.begin(), frame.Bytes.end());
    batch_ends_.push_back(batch_.size());
    batch_names_.push_back(std::move(frame.Name));
  }

  void Pump() {
    // Only one write may be outstanding, and batch_ must stay untouched until its handler has run.
    if (writing_ || closed_ || draining_) return;
    batch_.clear();
    batch_ends_.clear();
    batch_names_.clear();
    // Control frames go first and count towards neither the rate nor the limit.
    while (!control_.empty()) {
      Append(std::move(control_.front()));
      control_.pop_front();
    }
    uint64_t allowed = UINT64_MAX;
    const bool paced = PacedByCapture();
    const double rate = paced ? 0 : server_.options_.Rate;
    const auto now = std::chrono::steady_clock::now();
    if (rate > 0) {
      const double elapsed =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
      // The added one makes the first frame due immediately. At 10 per second after 0.25 s, 2 + 1
      // = 3 frames are due; with one already planned, two may go.
      const auto due = static_cast<uint64_t>(std::floor(rate * elapsed)) + 1;
      allowed = due > planned_ ? due - planned_ : 0;
    }
    // The size is tested before appending, so a batch can exceed the limit by part of a frame.
    while (allowed > 0 && batch_.size() < kBatchBytes && !NoMoreSignalling() &&
           !(paced && DueOf(replay_index_) > now)) {
      Append(NextSignalling());
      ++planned_;
      --allowed;
    }
    if (batch_.empty()) {
      // Only a counted run drains. A file sent once without a limit matches none of these
      // branches, so the connection stays open and heartbeats continue.
      if (limit_ != 0 && NoMoreSignalling()) {
        Drain();
      } else if (paced && !NoMoreSignalling()) {
        // Setting a new expiry cancels the earlier wait, whose handler then sees an error and does
        // nothing; repeated Pump calls therefore leave one live wait.
        pace_timer_.expires_at(DueOf(replay_index_));
        pace_timer_.async_wait([self = shared_from_this()](const asio::error_code& ec) {
          if (!ec) self->Pump();
        });
      } else if (rate > 0 && !NoMoreSignalling()) {
        const auto next =
            started_ + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                           std::chrono::duration<double>(static_cast<double>(planned_) / rate));
        // With 3 frames planned at 10 per second the next is due at 0.3 s, but the wake-up is at
        // least one tick away so that fast rates are bundled.
        pace_timer_.expires_at(std::max(next, now + kPaceTick));
        pace_timer_.async_wait([self = shared_from_this()](const asio::error_code& ec) {
          if (!ec) self->Pump();
        });
      }
      return;
    }
    writing_ = true;
    asio::async_write(socket_, asio::buffer(batch_),
                      [self = shared_from_this()](const asio::error_code& ec, std::size_t written) {
                        self->writing_ = false;
                        // Counts frames that were written whole: with ends at 104 and 208 and 150
                        // octets written, only the first counts.
                        for (std::size_t i = 0;
                             i < self->batch_ends_.size() && self->batch_ends_[i] <= written; ++i) {
                          self->server_.summary_.Count(self->batch_names_[i]);
                        }
                        if (ec) {
                          self->Close(false);
                          return;
                        }
                        self->Pump();
                      });
  }

  // Every frame of the limit is written: end the stream and wait for the client to close its side,
  // so that nothing in flight is lost to a reset.
  void Drain() {
    draining_ = true;
    asio::error_code ec;
    // Only the sending half is closed; the pending read still notices the client's close, and the
    // timer covers a client that stays.
    socket_.shutdown(asio::socket_base::shutdown_send, ec);
    linger_timer_.expires_after(kLingerForClient);
    linger_timer_.async_wait([self = shared_from_this()](const asio::error_code& timer_ec) {
      if (!timer_ec) self->Close(true);
    });
  }

  void Close(bool completed) {
    if (closed_) return;
    // Set before anything else, because SessionEnded may call Finish, which stops this same
    // session again.
    closed_ = true;
    asio::error_code ec;
    heartbeat_timer_.cancel();
    pace_timer_.cancel();
    linger_timer_.cancel();
    socket_.close(ec);
    std::cout << "capture-sim: client " << peer_ << " gone" << std::endl;
    server_.SessionEnded(completed);
  }

  TSimServer& server_;
  asio::ip::tcp::socket socket_;
  asio::ip::tcp::endpoint peer_;
  asio::steady_timer heartbeat_timer_;
  asio::steady_timer pace_timer_;
  asio::steady_timer linger_timer_;
  const uint64_t limit_;
  std::optional<TTrafficGenerator> generator_;
  bool replay_once_ = false;
  std::size_t replay_index_ = 0;
  uint64_t planned_ = 0;  // signalling frames put into batches
  std::chrono::steady_clock::time_point started_;
  std::deque<TSimFrame> control_;
  std::vector<uint8_t> batch_;
  std::vector<std::size_t> batch_ends_;
  std::vector<std::string> batch_names_;
  bool writing_ = false;
  bool draining_ = false;
  bool closed_ = false;
  std::array<uint8_t, 256> read_buffer_{};
};

// Binds and listens already here, so an unusable address throws before Start announces the port.
TSimServer::TSimServer(asio::io_context& io, TSimOptions options, std::vector<TSimFrame> replay)
    : io_(io), options_(std::move(options)), replay_(std::move(replay)), acceptor_(io) {
  const asio::ip::tcp::endpoint endpoint(asio::ip::make_address(options_.ListenHost),
                                         options_.ListenPort);
  acceptor_.open(endpoint.protocol());
  acceptor_.set_option(asio::socket_base::reuse_address(true));
  acceptor_.bind(endpoint);
  acceptor_.listen();
  started_ = std::chrono::steady_clock::now();
}

TSimServer::~TSimServer() = default;

// The 32-bit count wraps after about 49.7 days.
uint32_t TSimServer::ElapsedMs() const {
  return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now() - started_)
                                   .count());
}

void TSimServer::Start() {
  // TSimProcess searches for this text to learn the port, so the wording, the port at the end and
  // the newline must stay.
  std::cout << "capture-sim: listening on " << LocalEndpoint() << std::endl;
  Accept();
}

void TSimServer::Accept() {
  // The handler holds a bare this, so the server must outlive the running context.
  acceptor_.async_accept([this](const asio::error_code& ec, asio::ip::tcp::socket socket) {
    if (ec || finished_) return;
    const bool first = !accepted_first_;
    accepted_first_ = true;
    if (options_.Count != 0 && !first) return;  // a limited run serves its first client only
    auto session = std::make_shared<TSession>(*this, std::move(socket), options_.Count);
    sessions_.push_back(session);
    session->Start();
    if (options_.Count == 0) Accept();
  });
}

void TSimServer::SessionEnded(bool completed) {
  if (options_.Count != 0)
    Finish();  // the limited run ends with its client, whether completed or not
  (void)completed;
}

void TSimServer::Finish() {
  // Stopping a session can lead back here through SessionEnded; the flag ends that second call.
  if (finished_) return;
  finished_ = true;
  asio::error_code ec;
  acceptor_.close(ec);
  for (auto& weak : sessions_) {
    if (auto session = weak.lock()) session->Stop();
  }
  std::cout << summary_.Text() << std::flush;
  if (!options_.SummaryJson.empty()) {
    std::ofstream file(options_.SummaryJson, std::ios::trunc);
    file << summary_.Json();
    // Also reports a file that could not be opened, since the failed state persists through the
    // write.
    if (!file) std::cerr << "capture-sim: cannot write " << options_.SummaryJson << std::endl;
  }
  // Makes io.run() return even though handlers may still be pending.
  io_.stop();
}

}  // namespace tracer::sim
