// Lines per second through WriteLog, each line opening, appending to and closing its file.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "log/write_log.h"

namespace {

void BM_WriteLog(benchmark::State& state) {
  namespace fs = std::filesystem;
  // The process id gives simultaneous runs separate folders, so the remove_all at the end of one
  // cannot delete another's log.
  const fs::path dir = fs::temp_directory_path() / ("log_bench_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  tracer::SetLogConfig({.instance = 1, .level = 3});
  tracer::CreateServiceLogIn(dir.string() + "/", "tracer", "");
  // Each \\n is a backslash and an n, so the string itself holds no line break.
  const std::string line =
      "MSG: ControllerID=1\\nLocalTime=46000.5\\nSignalType=1\\nSystemType=1\\nTable=IAM\\nCIC=169";
  for (auto _ : state) tracer::WriteLog(line, true, false);
  state.SetItemsProcessed(state.iterations());
  // Released before its folder is deleted, and after the loop, so neither step is timed.
  tracer::FreeServiceLog();
  fs::remove_all(dir);
}
BENCHMARK(BM_WriteLog)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
