// The worker keeps each frame's payload octets in the message row (RAWFRAME), in a database made
// by tracer-schema: the SS7 frame from the SIO on, the ISDN frame's PRI header and Q.931 message.
#include <gtest/gtest.h>

#include "../support/child_process.h"
#include "../support/shipped_decoder.h"
#include "capture/capture.h"
#include "common/hex_string.h"
#include "decode/wire_format.h"
#include "log/write_log.h"
#include "metrics/metrics.h"
#include "platform/settings.h"
#include "store/firebird_store.h"
#include "store_fixture.h"

namespace tracer {
namespace {

using namespace std::chrono_literals;
using testing::QueryRows;
using testing::Rows;

// Parses the spaced hex text through THexString and copies the octets out, since the parser object
// ends with the call.
std::vector<uint8_t> Bytes(const std::string& hex) {
  THexString h(true);
  h.SetText(hex);
  return {h.Data.begin(), h.Data.end()};
}

TEST(CaptureRawFrame, RowsKeepTheFramePayload) {
  testing::TempDir dir("capture_rawframe");
  const std::string db = dir.file("trace.fdb");
  // The controller entered here has to match the one the worker registers; otherwise its frames
  // would stay queued and no row would appear.
  testing::ChildProcess schema(
      TRACER_DIST_DIR "/tracer-schema",
      {"create", db, "--controller", "000000000000", "127.0.0.1", "loopback capture"});
  ASSERT_EQ(schema.Wait(120s), 0);
  Settings settings;
  settings.DBFile = db;
  settings.JournalDir = dir.file("journal");
  settings.RemoteAddr = "127.0.0.1";
  settings.ActiveMessages = "REL,Q931_SETUP,";
  // Declared outside the worker's block because the store keeps using it through the pointer it is
  // given.
  metrics::Registry metrics;
  const auto start_info = Bytes("05 00 00 00 00 00 00 00 00 01 00 02 00 2A 00 05 68 65 6C 6C 6F");
  const auto rel = Bytes(
      "01 00 A0 0F 00 00 01 03 00 C5 00 00 00 01 A9 00 0C 02 04 02 80 90 F4 05 01 02 03 04 05 00");
  const auto setup = Bytes("01 01 10 00 00 00 02 07 00 08 02 00 05 05 04 03 80 90 A3 7B 02 AA BB");
  {
    TCapture capture(testing::ShippedDecoder(), CaptureSettings::From(settings), metrics,
                     MakeFirebirdStore(StoreConfigFrom(settings, &metrics)));
    // Start information goes first: a message that arrives before the registration builds no row.
    for (const auto* frame : {&start_info, &rel, &setup})
      capture.AddFrame(frame->data(), static_cast<uint32_t>(frame->size()));
    // An empty queue means the frames are committed, so the worker is ended only after that. A
    // timeout is not checked here and shows up as a missing row below.
    testing::WaitUntil([&] { return capture.QueueCount() == 0; }, 30s);
    capture.Terminate();
    capture.WaitFor();
  }
  const auto payload = [](const std::vector<uint8_t>& frame) {
    // No separators, because the text becomes an X'...' literal and its length is halved to get
    // the octet count.
    return HexText(std::span(frame).subspan(kFrameHeaderSize), false);
  };
  for (const auto& [table, frame] : {std::pair{"REL", &rel}, std::pair{"Q931_SETUP", &setup}}) {
    const std::string hex = payload(*frame);
    // REL has 30 octets, 9 of them header, so the one expected row is 21 and "same". A missing or
    // second row fails too.
    EXPECT_EQ(QueryRows(db, std::string("SELECT OCTET_LENGTH(RAWFRAME), CASE WHEN CAST(RAWFRAME "
                                        "AS VARCHAR(300) CHARACTER SET OCTETS) = X'") +
                                hex + "' THEN 'same' ELSE 'other' END FROM TBMES_" + table),
              (Rows{{std::to_string(hex.size() / 2), "same"}}))
        << table;
  }
}

}  // namespace
}  // namespace tracer
