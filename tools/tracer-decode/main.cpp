// tracer-decode: reads capture frames (hex text, or pcap/pcapng captures of SS7 and ISDN links)
// and prints the message record that the capture worker builds for each of them while its
// controller is registered (ControllerID 0).
//
//   tracer-decode [--cfg DIR] [--json | -T fields -e NAME... | --count | --calls]
//   [--local-time DAYS] [FILE...]
//
// --local-time gives every record that LocalTime (a day number, as the store takes it) in place
// of the time of decoding, so that outputs can be compared line for line.
//
// --calls prints the calls of the messages as CSV (the call table's columns without
// CONTROLLER_ID) after the last frame; their times are the capture's packet times as local
// time, for hex text the LocalTime above.
//
// No FILE, or "-", reads standard input. Exit codes: 0 done, 1 bad command line, 2 an input file
// could not be read (or a capture ended in a read error), 3 a catalogue failed to load.
#include <CLI/CLI.hpp>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "calls/call_correlator.h"
#include "calls/call_csv.h"
#include "calls/record_call_event.h"
#include "common/date_time.h"
#include "decode/frame_decoder.h"
#include "decode/message_record.h"
#include "frame_input.h"
#include "platform/program_dir.h"
#include "record_output.h"

namespace {

using namespace tracer;

struct Options {
  std::string cfg;
  bool json = false;
  std::optional<double> localTime;
  std::string format = "text";
  std::vector<std::string> fields;
  bool count = false;
  bool calls = false;
  std::vector<std::string> files;
};

class TDecoder {
 public:
  TDecoder(const Options& options, const decode::FrameDecoder& decoder)
      : options_(options), decoder_(decoder) {}

  void Frame(const TFrameView& frame, std::optional<int64_t> packet_micros) {
    // Heartbeats and start information make no record.
    const uint8_t type = frame.Header.SignalType;
    if (type == kFrameHeartbeat || type == kFrameStartInfo) return;
    double when = options_.localTime ? *options_.localTime : NowAsDayNumber();
    if (options_.calls && packet_micros)
      when = ToDayNumber(ToLocal(std::chrono::system_clock::time_point(
          std::chrono::duration_cast<std::chrono::system_clock::duration>(
              std::chrono::microseconds(*packet_micros)))));
    decoder_.Decode(frame, 0, when, record_);
    if (options_.calls) {
      if (const std::optional<calls::CallEvent> event = call_events_.From(record_))
        calls_.Apply(correlator_.Feed(*event));
    } else if (options_.count) {
      counter_.Add(record_);
    } else if (options_.format == "fields") {
      decode_tool::WriteRecordFields(std::cout, record_, options_.fields);
    } else if (options_.json || options_.format == "json") {
      decode_tool::WriteRecordJson(std::cout, record_);
    } else {
      decode_tool::WriteRecordLines(std::cout, record_);
    }
  }

  void Finish() {
    if (options_.calls)
      calls_.WriteCsv(std::cout);
    else if (options_.count)
      counter_.Write(std::cout);
  }

 private:
  const Options& options_;
  const decode::FrameDecoder& decoder_;
  TMessageRecord record_;
  decode_tool::TTableCounter counter_;
  calls::CallCorrelator correlator_;
  calls::RecordCallEvents call_events_;  // the call event of record_
  calls::CallTable calls_;
};

}  // namespace

int main(int argc, char** argv) {
  Options options;
  CLI::App app{"Decodes capture frames (hex text, one frame per line) into message records"};
  app.add_option("--cfg", options.cfg,
                 "catalogue folder holding SS7/ and ISDN/ (default: CFG beside the program)");
  app.add_flag("--json", options.json, "one JSON object per record (as -T json)");
  app.add_option("-T", options.format,
                 "output: text (Name=Value lines), json, or fields (the -e lines as columns)")
      ->check(CLI::IsMember({"text", "json", "fields"}));
  app.add_option("-e", options.fields,
                 "a line name to print as a column with -T fields; repeatable")
      ->allow_extra_args(false);
  CLI::Option* count =
      app.add_flag("--count", options.count, "print only the number of records per table");
  app.add_flag("--calls", options.calls,
               "print the calls of the messages as CSV (times: the packet times)")
      ->excludes(count);
  app.add_option("--local-time", options.localTime,
                 "LocalTime of every record (day number), not the time of decoding");
  app.add_option("files", options.files,
                 "frame files (hex text, pcap or pcapng); none or - reads standard input");
  CLI11_PARSE(app, argc, argv);
  if (options.format == "fields" && options.fields.empty()) {
    std::cerr << "-T fields needs at least one -e NAME\n";
    return 1;
  }
  std::ios::sync_with_stdio(false);

  std::string cfg = options.cfg.empty() ? ProgramDir() + "CFG" : NativePath(options.cfg);
  if (!cfg.empty() && cfg.back() != '/') cfg.push_back('/');
  std::optional<decode::FrameDecoder> frameDecoder;
  try {
    frameDecoder.emplace(decode::FrameDecoder::FromFolder(cfg));
  } catch (const std::exception& e) {
    std::cerr << e.what() << '\n';
    return 3;
  }

  int result = 0;
  if (options.files.empty()) options.files.push_back("-");
  TDecoder decoder(options, *frameDecoder);
  for (const std::string& file : options.files) {
    if (!decode_tool::ReadFrameInput(
            file, [&](const TFrameView& frame, std::optional<int64_t> packet_micros) {
              decoder.Frame(frame, packet_micros);
            }))
      result = 2;
  }
  decoder.Finish();
  std::cout.flush();
  return result;
}
