// The capture-server side of the wire: accepts clients and sends each one the start information,
// heartbeats and signalling frames (generated or replayed), every frame as a 32-bit little-endian
// length followed by the frame. Counts what was fully written.
#pragma once

#include <asio.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim_frame.h"
#include "sim_summary.h"
#include "traffic_generator.h"

namespace tracer::sim {

struct TSimOptions {
  std::string ListenHost = "127.0.0.1";
  uint16_t ListenPort = 0;
  std::string App = "capture-sim";
  uint16_t Version[3] = {1, 0, 0};
  double HeartbeatSeconds = 60;  // 0 = none
  double Rate = 0;               // signalling frames per second; 0 = as fast as the client reads
  double Pace =
      1;  // replayed capture: 1 = its own pace, N = N times faster, 0 = as fast as the client reads
  uint64_t Count = 0;  // signalling frames for the first client, then stop; 0 = endless
  TTrafficMix Mix;
  uint64_t Seed = 1;
  std::string SummaryJson;  // file for the JSON summary; empty = none
};

class TSimServer {
 public:
  // replay: frames to send instead of generated traffic (empty = generate).
  TSimServer(asio::io_context& io, TSimOptions options, std::vector<TSimFrame> replay);
  ~TSimServer();
  asio::ip::tcp::endpoint LocalEndpoint() const { return acceptor_.local_endpoint(); }
  void Start();
  // Prints the summary, writes the JSON file and stops the event loop. Idempotent.
  void Finish();
  const TSimSummary& Summary() const { return summary_; }

 private:
  class TSession;
  void Accept();
  void SessionEnded(bool completed);
  uint32_t ElapsedMs() const;

  asio::io_context& io_;
  TSimOptions options_;
  std::vector<TSimFrame> replay_;
  asio::ip::tcp::acceptor acceptor_;
  std::chrono::steady_clock::time_point started_;
  TSimSummary summary_;
  bool accepted_first_ = false;
  bool finished_ = false;
  std::vector<std::weak_ptr<TSession>> sessions_;
};

}  // namespace tracer::sim
