// The capture file of call messages read back by tshark: ISUP as MTP3 (complete frames and short
// forms whose SIO and label are rebuilt), Q.931 as Linux LAPD (with the discriminator of a short
// form put back), both protocols in one pcapng file; every packet at its microsecond, in time
// order. Skipped where tshark is not installed.
#include "callsearch/call_pcap.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "decode/wire_format.h"
#include "q931_encoding.h"
#include "ss7/l4_packet.h"
#include "ss7_encoding.h"
#include "support/tshark_fields.h"

namespace tracer::callsearch {
namespace {

namespace sim = tracer::sim;
using testing::TsharkFields;

// 2026-12-15 10:00:00 UTC.
constexpr int64_t kBase = 1797328800LL * 1000000;

// A complete frame: the SIO and label octets go in front of the ISUP message. The label's SLS is
// fixed at 6 and MakeRoutingLabel takes the DPC first, so swapping its arguments would turn the
// direction around in the read-back.
std::vector<uint8_t> Labelled(uint8_t ni, uint32_t opc, uint32_t dpc,
                              const std::vector<uint8_t>& isup) {
  const auto head = ss7::SioAndLabelOctets(ss7::MakeSIO(ni, 5), ss7::MakeRoutingLabel(dpc, opc, 6));
  std::vector<uint8_t> out = isup;
  out.insert(out.begin(), head.begin(), head.end());
  return out;
}

// The time is an offset from kBase in microseconds. A frame that carries its own label leaves opc
// and dpc at 0; a short form has no label in its payload, so its point codes must be passed here.
PcapMessage Ss7(int64_t us, uint8_t signal, uint8_t direction, std::vector<uint8_t> payload,
                uint32_t opc = 0, uint32_t dpc = 0) {
  PcapMessage m;
  m.utc_us = kBase + us;
  m.system_type = kSystemSS7;
  m.signal_type = signal;
  m.direction = direction;
  m.payload = std::move(payload);
  m.network_indicator = 2;
  m.opc = opc;
  m.dpc = dpc;
  return m;
}

// Takes the whole message for both signal types, so a test builds it once and the short form is
// cut from it here. The message must not be empty, as the first octet is erased.
PcapMessage Isdn(int64_t us, uint8_t signal, uint8_t direction, std::vector<uint8_t> message) {
  PcapMessage m;
  m.utc_us = kBase + us;
  m.system_type = kSystemISDN;
  m.signal_type = signal;
  m.direction = direction;
  m.payload = std::move(message);
  if (signal == kFrameShortForm) m.payload.erase(m.payload.begin());  // no discriminator
  return m;
}

// "1797328800.123400000" as "1797328800.123400": the microseconds tshark read.
std::string Micros(const std::string& epoch) {
  const size_t dot = epoch.find('.');
  // Cuts without rounding: with the dot at index 10, the first 17 characters stay, which is the
  // dot and six decimals.
  return dot == std::string::npos ? epoch : epoch.substr(0, dot + 7);
}

// The expected counterpart of Micros. The zero padding matters: an offset of 100 gives
// 1797328800.000100, where unpadded decimals would read as .100.
std::string Stamp(int64_t us) {
  const int64_t at = kBase + us;
  char text[32];
  std::snprintf(text, sizeof text, "%lld.%06lld", static_cast<long long>(at / 1000000),
                static_cast<long long>(at % 1000000));
  return text;
}

class CallPcapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::HaveTshark()) GTEST_SKIP() << "tshark not installed";
    // Process id and test name keep tests that run at the same time out of each other's files.
    dir_ = std::filesystem::temp_directory_path() /
           ("call_pcap_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    // TearDown also runs after a skip, when dir_ was never set.
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  // Writes the file and has tshark read it with these fields (frame.time_epoch first).
  std::vector<std::vector<std::string>> ReadBack(const std::vector<PcapMessage>& messages,
                                                 std::vector<std::string> fields) {
    const std::vector<uint8_t> file = CaptureFile(messages);
    // The name stays the same for a pcapng file too, since tshark tells the format by the content.
    const std::string path = (dir_ / "calls.pcap").string();
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before tshark opens it.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()),
               static_cast<std::streamsize>(file.size()));
    fields.insert(fields.begin(), "frame.time_epoch");
    testing::TsharkRun run = TsharkFields(path, fields);
    // A failed run is reported but not fatal: ASSERT_EQ cannot be used in a function that returns
    // a value.
    EXPECT_EQ(run.exit_code, 0);
    for (auto& row : run.rows) row[0] = Micros(row[0]);
    return run.rows;
  }
  std::filesystem::path dir_;
};

TEST_F(CallPcapTest, IsupReadsBackAsMtp3WithTheLabelOfShortForms) {
  using namespace sim::ss7;
  const auto iam = IsupMessage(6, kIAM, {0x00, 0x20, 0x01, 0x0A, 0x00},
                               {CalledPartyNumber(3, false, "49301234567")}, std::nullopt);
  const auto acm = IsupMessage(6, kACM, {0x16, 0x14}, {}, std::vector<TIsupParam>{});
  const auto rel = IsupMessage(6, kREL, {}, {CauseIndicators(0, 17)}, std::vector<TIsupParam>{});
  const auto rlc = IsupMessage(6, kRLC, {}, {}, std::vector<TIsupParam>{});
  // Given out of order: the file is in time order, equal times keep theirs.
  const std::vector<PcapMessage> messages = {
      Ss7(1'000'100, kFrameNoLabel, 1, Labelled(2, 200, 100, rel)),
      Ss7(0, kFrameSignalling, 0, Labelled(2, 100, 200, iam)),
      Ss7(1'000'100, kFrameShortForm, 0, rlc, 100, 200),
      Ss7(523'400, kFrameShortForm, 1, acm, 200, 100),
  };
  // A field that a message does not have comes back as an empty text, so the columns stay aligned.
  const auto rows =
      ReadBack(messages, {"mtp3.network_indicator", "mtp3.opc", "mtp3.dpc", "mtp3.sls", "isup.cic",
                          "isup.message_type", "isup.called", "isup.cause_indicator"});
  // The ACM, given last, moves up to second place, while REL stays ahead of RLC at their shared
  // time. The ACM and RLC rows prove the rebuilt label: their point codes come from the message's
  // opc and dpc, and their SLS must also read 6.
  const std::vector<std::vector<std::string>> expected = {
      {Stamp(0), "0x02", "100", "200", "6", "6", "1", "49301234567", ""},
      {Stamp(523'400), "0x02", "200", "100", "6", "6", "6", "", ""},
      {Stamp(1'000'100), "0x02", "200", "100", "6", "6", "12", "", "17"},
      {Stamp(1'000'100), "0x02", "100", "200", "6", "6", "16", "", ""},
  };
  EXPECT_EQ(rows, expected);
}

TEST_F(CallPcapTest, Q931ReadsBackAsLapdAndBothProtocolsShareAPcapNgFile) {
  using namespace sim::q931;
  // The second argument becomes the call reference flag, read back as 0 here and 1 for the
  // DISCONNECT.
  const auto setup = Message(17, false, kSetup,
                             {BearerCapability(0x00, 0x03), ChannelIdentification(5, true),
                              CalledPartyNumber(kTonNational, "301234567")});
  const auto disconnect = Message(17, true, kDisconnect, {Cause(0, 17)});
  // The ISUP column is empty for Q.931 rows and tells the protocols apart in the mixed file.
  // ReadBack takes its own copy of the list, so the time field it puts in front does not pile up
  // over two calls.
  const std::vector<std::string> fields = {"lapd.sapi",         "q931.call_ref_flag",
                                           "q931.message_type", "q931.called_party_number.digits",
                                           "q931.cause_value",  "isup.message_type"};
  const std::vector<PcapMessage> q931 = {
      Isdn(2'000'000, kFrameShortForm, 1, disconnect),
      Isdn(100, kFrameSignalling, 0, setup),
  };
  EXPECT_EQ(ReadBack(q931, fields), (std::vector<std::vector<std::string>>{
                                        {Stamp(100), "0", "0", "0x05", "301234567", "", ""},
                                        {Stamp(2'000'000), "0", "1", "0x45", "", "17", ""},
                                    }));
  // A classic pcap header holds one link type for the whole file, at octet 20. Comparing a single
  // octet works because the value fits in one and is written low octet first.
  const std::vector<uint8_t> classic = CaptureFile(q931);
  EXPECT_EQ(classic[20], kLinkTypeLinuxLapd);

  // With an ISUP message among them: one file, two link types, still in time order.
  std::vector<PcapMessage> mixed = q931;
  // Appended last but timed at 1 s, so it has to land between the SETUP at 100 microseconds and
  // the DISCONNECT at 2 s.
  mixed.push_back(Ss7(1'000'000, kFrameShortForm, 0,
                      sim::ss7::IsupMessage(9, sim::ss7::kRLC, {}, {}, std::nullopt), 1, 2));
  EXPECT_EQ(ReadBack(mixed, fields), (std::vector<std::vector<std::string>>{
                                         {Stamp(100), "0", "0", "0x05", "301234567", "", ""},
                                         {Stamp(1'000'000), "", "", "", "", "", "16"},
                                         {Stamp(2'000'000), "0", "1", "0x45", "", "17", ""},
                                     }));
  // The block type 0A 0D 0D 0A reads the same in either byte order, so the first octet is enough.
  EXPECT_EQ(CaptureFile(mixed)[0], 0x0A);  // a pcapng section header
}

TEST(CallPcap, MessagesItCannotCarryAreErrors) {
  // Each message has one defect: this one has a known system type but no payload, the next a
  // payload but an unknown system type.
  PcapMessage no_frame;
  no_frame.system_type = kSystemSS7;
  PcapMessage unknown;
  unknown.system_type = 7;
  unknown.payload = {0x01};
  for (const PcapMessage& m : {no_frame, unknown}) {
    EXPECT_THROW(PacketOf(m), PcapError);
    // One bad message refuses the whole file, even after a good one: CIC 6, low octet first, then
    // type 16, an RLC.
    EXPECT_THROW(CaptureFile({Ss7(0, kFrameShortForm, 0, {0x06, 0x00, 0x10}), m}), PcapError);
  }
}

}  // namespace
}  // namespace tracer::callsearch
