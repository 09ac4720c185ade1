// tracer-decode: reads capture frames written as hex text and prints the message record that the
// capture worker builds for each of them while its controller is registered (ControllerID 0).
//
//   tracer-decode [--cfg DIR] [--json] [--local-time DAYS] [FILE...]
//
// --local-time gives every record that LocalTime (a day number, as the store takes it) in place
// of the time of decoding, so that outputs can be compared line for line.
// No FILE, or "-", reads standard input. Exit codes: 0 done, 1 bad command line, 2 an input file
// could not be read, 3 a catalogue failed to load.
#include <CLI/CLI.hpp>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "capture/frame.h"
#include "capture/message_record.h"
#include "common/date_time.h"
#include "common/hex_frame_text.h"
#include "isdn/catalogue.h"
#include "platform/program_dir.h"
#include "record_output.h"
#include "ss7/catalogue.h"

namespace {

using namespace tracer;

struct Options {
  std::string cfg;
  bool json = false;
  std::optional<double> localTime;
  std::vector<std::string> files;
};

void DecodeStream(std::istream& in, const std::string& source, const Options& options) {
  std::string line;
  std::vector<uint8_t> frame;
  TMessageRecord record;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    std::string error;
    switch (ParseHexFrameLine(line, frame, error)) {
      case HexLineKind::Skip:
        continue;
      case HexLineKind::Invalid:
        std::cerr << source << ":" << number << ": not a hex frame (" << error << "), skipped\n";
        continue;
      case HexLineKind::Frame:
        break;
    }
    TFrameHeader header;
    if (!ReadFrameHeader(frame, header)) {
      std::cerr << source << ":" << number << ": frame shorter than its 9-byte header, skipped\n";
      continue;
    }
    // Heartbeats and start information make no record.
    if (header.SignalType == 0 || header.SignalType == 5) continue;
    record.Clear();
    AddCommonLines(record, 0, header, options.localTime ? *options.localTime : NowAsDayNumber());
    BuildRecord(record, header, std::span<const uint8_t>(frame).subspan(kFrameHeaderSize));
    if (options.json) {
      decode_tool::WriteRecordJson(std::cout, record);
    } else {
      decode_tool::WriteRecordLines(std::cout, record);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  CLI::App app{"Decodes capture frames (hex text, one frame per line) into message records"};
  app.add_option("--cfg", options.cfg, "catalogue folder holding SS7/ and ISDN/ (default: CFG beside the program)");
  app.add_flag("--json", options.json, "one JSON object per record");
  app.add_option("--local-time", options.localTime, "LocalTime of every record (day number), not the time of decoding");
  app.add_option("files", options.files, "frame files; none or - reads standard input");
  CLI11_PARSE(app, argc, argv);

  std::string cfg = options.cfg.empty() ? ProgramDir() + "CFG" : NativePath(options.cfg);
  if (!cfg.empty() && cfg.back() != '/') cfg.push_back('/');
  try {
    ss7::LoadSS7Catalogue(cfg + "SS7/");
    isdn::LoadISDNCatalogue(cfg + "ISDN/");
  } catch (const std::exception& e) {
    std::cerr << e.what() << '\n';
    return 3;
  }

  int result = 0;
  if (options.files.empty()) options.files.push_back("-");
  for (const std::string& file : options.files) {
    if (file == "-") {
      DecodeStream(std::cin, "<stdin>", options);
      continue;
    }
    std::ifstream in(file);
    if (!in) {
      std::cerr << file << ": cannot be read\n";
      result = 2;
      continue;
    }
    DecodeStream(in, file, options);
  }
  std::cout.flush();
  ss7::FreeSS7Catalogue();
  isdn::FreeISDNCatalogue();
  return result;
}
