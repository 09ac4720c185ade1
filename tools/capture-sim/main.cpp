// capture-sim: a capture-server simulator for tests and demonstrations.
#include <CLI/CLI.hpp>
#include <asio.hpp>
#include <csignal>
#include <iostream>

#include "replay_file.h"
#include "sim_options.h"
#include "sim_server.h"

// Turns the command line into a running simulator in two stages with separate exit codes. CLI11
// stores plain values straight into the options, while the address, version, mix and replay path
// arrive as strings and are parsed afterwards; a failure there ends with status 2. The second
// stage builds the server, hooks the signals and stays inside io.run() until Finish stops the
// context; an exception there gives status 1.
int main(int argc, char** argv) {
  using namespace tracer::sim;
  TSimOptions options;
  std::string listen, version, mix, replay;
  CLI::App app{
      "capture-sim: serves start information, heartbeats and SS7/ISDN signalling frames to a "
      "tracer"};
  app.add_option("--listen", listen, "ADDRESS:PORT to listen on (port 0: any free port)")
      ->required();
  app.add_option("--app", options.App, "application name in the start information")
      ->capture_default_str();
  app.add_option("--version", version, "version A.B.C in the start information (default 1.0.0)");
  app.add_option("--heartbeat", options.HeartbeatSeconds, "seconds between heartbeats, 0 = none")
      ->capture_default_str()
      ->check(CLI::NonNegativeNumber);
  app.add_option("--rate", options.Rate,
                 "signalling frames per second, 0 = as fast as the client reads")
      ->capture_default_str()
      ->check(CLI::NonNegativeNumber);
  app.add_option("--count", options.Count,
                 "signalling frames to send to the first client, then stop; 0 = endless (a replay "
                 "file is sent once)")
      ->capture_default_str();
  app.add_option("--mix", mix, "share of SS7 and ISDN frames, e.g. ss7=60,isdn=40");
  app.add_option("--seed", options.Seed, "seed of the generated traffic")->capture_default_str();
  app.add_option(
      "--replay", replay,
      "send the frames of this file instead: hex frames (tracer-decode format), or a pcap/pcapng "
      "capture of SS7/ISDN links");
  app.add_option(
         "--pace", options.Pace,
         "replayed capture: 1 = at its own pace, N = N times faster, 0 = as fast as the client "
         "reads (--rate then applies)")
      ->capture_default_str()
      ->check(CLI::NonNegativeNumber);
  app.add_option("--summary-json", options.SummaryJson,
                 "write the frames sent per message name as JSON");
  // The macro returns from main by itself on a bad option or --help, so everything below runs with
  // accepted values.
  CLI11_PARSE(app, argc, argv);

  std::vector<TSimFrame> frames;
  try {
    ParseListen(listen, options);
    // An empty string means the option was not given, and the default already in options stays.
    if (!version.empty()) ParseVersion(version, options);
    if (!mix.empty()) options.Mix = ParseMix(mix);
    if (!replay.empty()) frames = LoadReplayFile(replay);
  } catch (const std::exception& error) {
    std::cerr << "capture-sim: " << error.what() << std::endl;
    return 2;
  }

  try {
    asio::io_context io;
    TSimServer server(io, options, std::move(frames));
    asio::signal_set signals(io, SIGINT, SIGTERM);
    signals.async_wait([&](const asio::error_code& ec, int) {
      // The wait also completes with an error when it is cancelled, which must not count as a
      // request to stop.
      if (!ec) server.Finish();
    });
    // Without this, writing to a pipe whose reader has gone would kill the process instead of
    // returning an error.
    std::signal(SIGPIPE, SIG_IGN);
    server.Start();
    io.run();
  } catch (const std::exception& error) {
    std::cerr << "capture-sim: " << error.what() << std::endl;
    return 1;
  }
  return 0;
}
