// Realistic, deterministic signalling traffic: interleaved ISUP call flows on random circuits,
// circuit supervision, signalling link tests, MTP network management and Q.931 call flows on
// primary rate spans, as capture frames of types 1, 2 and 3. The same seed gives the same frames.
#pragma once

#include <cstdint>
#include <deque>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "sim_frame.h"
#include "sim_random.h"

namespace tracer::sim {

struct TTrafficMix {
  uint32_t SS7 = 60;   // relative share of SS7 frames
  uint32_t ISDN = 40;  // relative share of ISDN frames
};

class TTrafficGenerator {
 public:
  TTrafficGenerator(uint64_t seed, TTrafficMix mix);
  TSimFrame Next();

 private:
  struct TStep {
    uint8_t SystemType = 0;
    uint8_t Direction = 0;
    uint16_t Channel = 0;
    std::vector<uint8_t> Payload;   // the complete form
    std::size_t ShortFormSkip = 0;  // octets left out in the short form (type 2); 0 = no short form
    std::string Name;
  };
  struct TProcedure {
    std::deque<TStep> Steps;
    int Linkset = -1;
    std::vector<uint16_t> Cics;
    int Span = -1;
    uint8_t BChannel = 0;
    uint16_t CallReference = 0;
  };
  struct TLinkset {
    uint16_t PcA = 0, PcB = 0;
    uint8_t NetworkIndicator = 0;
    uint16_t ChannelBase = 0;
    uint8_t Links = 1;
    uint8_t Spans = 1;
    std::set<uint16_t> BusyCics;
  };
  struct TSpan {
    uint16_t Channel = 0;
    std::set<uint8_t> BusyChannels;
    std::set<uint16_t> BusyCallReferences;
  };
  // One side of a linkset: label and frame direction of the messages it sends.
  struct TSide {
    uint16_t Opc, Dpc;
    uint8_t Direction;
  };

  void StartSS7Procedure();
  void StartISDNProcedure();
  bool PlanIsupCall();
  bool PlanSupervision();
  void PlanLinkTest();
  void PlanManagement();
  bool PlanQ931Call();
  TSimFrame Emit(std::vector<TProcedure>& procedures, std::size_t index);
  void Release(const TProcedure& procedure);

  TStep IsupStep(const TLinkset& linkset, const TSide& side, uint16_t cic,
                 std::vector<uint8_t> isup, std::string name) const;
  TStep MtpStep(const TLinkset& linkset, const TSide& side, uint8_t service, uint8_t slc,
                const std::vector<uint8_t>& body) const;
  bool TakeCircuits(TLinkset& linkset, uint8_t count, std::vector<uint16_t>& cics);

  std::string NationalNumber();
  std::string InternationalNumber();
  std::string SubscriberNumber();
  std::string Digits(std::size_t count, bool leading_nonzero);

  TSimRandom random_;
  TTrafficMix mix_;
  uint32_t clock_ms_ = 0;
  std::vector<TLinkset> linksets_;
  std::vector<TSpan> spans_;
  std::vector<TProcedure> ss7_;
  std::vector<TProcedure> isdn_;
};

}  // namespace tracer::sim
