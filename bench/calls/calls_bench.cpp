// The call correlator alone: complete calls per second with many calls open at once, and the
// heap bytes one open call costs (glibc's allocated bytes, heap and mmap'd blocks, before and
// after opening N calls).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <string>
#include <vector>

#include "calls/call_correlator.h"

namespace {

using namespace tracer::calls;

size_t HeapInUse() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

constexpr double kDay = 46000.0;
constexpr int kCircuits = 4000;  // per point-code pair

CallEvent IsupEvent(CallMessage message, int pair, int cic, bool forward, double time) {
  CallEvent e;
  e.message = message;
  e.controllerId = 1;
  e.receiveTime = time;
  e.channel = pair % 16;
  e.networkIndicator = 2;
  const int32_t a = 1000 + pair, b = 9000;
  e.opc = forward ? a : b;
  e.dpc = forward ? b : a;
  e.direction = forward ? 0 : 1;
  e.cic = cic;
  return e;
}

CallEvent Q931Event(CallMessage message, int span, int callReference, bool fromCaller,
                    double time) {
  CallEvent e;
  e.message = message;
  e.controllerId = 1;
  e.receiveTime = time;
  e.channel = 100 + span;
  e.direction = fromCaller ? 0 : 1;
  e.callReference = callReference;
  e.callReferenceFlag = fromCaller ? 0 : 1;
  return e;
}

// Calls of both protocols, state.range(0) of them open at any time: each step opens a call and
// completes the oldest one (ISUP IAM ACM ANM REL RLC; Q.931 SETUP ALERTING CONNECT DISCONNECT
// RELEASE RELEASE COMPLETE).
void BM_CompleteCalls(benchmark::State& state) {
  const int open = static_cast<int>(state.range(0));
  CallCorrelator correlator({.maxOpenCalls = 2'000'000, .callIdleHours = 24});
  const std::string calling = "3581234567", called = "35898765432";
  int64_t next = 0;
  double time = kDay;
  auto place = [&](int64_t n, bool& isup, int& a, int& b) {
    isup = n % 2 == 0;
    const int64_t k = n / 2;
    a = static_cast<int>(k / kCircuits) % 512;  // pair or span
    b = static_cast<int>(k % kCircuits) + 1;    // CIC or call reference
  };
  auto start = [&](int64_t n) {
    bool isup;
    int a, b;
    place(n, isup, a, b);
    CallEvent e = isup ? IsupEvent(CallMessage::Iam, a, b, true, time)
                       : Q931Event(CallMessage::Setup, a, b, true, time);
    e.callingDigits = calling;
    e.calledDigits = called;
    benchmark::DoNotOptimize(correlator.Feed(e));
  };
  auto finish = [&](int64_t n) {
    bool isup;
    int a, b;
    place(n, isup, a, b);
    if (isup) {
      for (auto [m, fwd] : {std::pair{CallMessage::Acm, false},
                            {CallMessage::Anm, false},
                            {CallMessage::Rel, true},
                            {CallMessage::Rlc, false}}) {
        CallEvent e = IsupEvent(m, a, b, fwd, time);
        if (m == CallMessage::Rel) e.causeValue = 16;
        benchmark::DoNotOptimize(correlator.Feed(e));
      }
    } else {
      for (auto [m, caller] : {std::pair{CallMessage::Alerting, false},
                               {CallMessage::Connect, false},
                               {CallMessage::Disconnect, true},
                               {CallMessage::Release, false},
                               {CallMessage::ReleaseComplete, true}}) {
        CallEvent e = Q931Event(m, a, b, caller, time);
        if (m == CallMessage::Disconnect) e.causeValue = 16;
        benchmark::DoNotOptimize(correlator.Feed(e));
      }
    }
  };
  for (; next < open; ++next) start(next);
  for (auto _ : state) {
    time += 1e-8;
    start(next);
    finish(next - open);
    ++next;
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["messages/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * 5.5,
                                                    benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CompleteCalls)->Arg(1000)->Arg(100'000);

// Heap per open call: N calls opened (half ISUP, half Q.931, numbers of 10 and 11 digits).
void BM_BytesPerOpenCall(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  double perCall = 0;
  for (auto _ : state) {
    const size_t before = HeapInUse();
    {
      CallCorrelator correlator({.maxOpenCalls = 2'000'000, .callIdleHours = 24});
      for (int i = 0; i < n; ++i) {
        const bool isup = i % 2 == 0;
        const int k = i / 2;
        CallEvent e =
            isup ? IsupEvent(CallMessage::Iam, k / kCircuits, k % kCircuits + 1, true, kDay)
                 : Q931Event(CallMessage::Setup, k / kCircuits, k % kCircuits + 1, true, kDay);
        e.callingDigits = "3581234567";
        e.calledDigits = "35898765432";
        correlator.Feed(e);
      }
      const size_t after = HeapInUse();
      perCall = static_cast<double>(after - before) / n;
      benchmark::DoNotOptimize(correlator.OpenCalls());
    }
  }
  state.counters["bytes/open call"] = perCall;
}
BENCHMARK(BM_BytesPerOpenCall)
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
