// Listing 50 queues: list_system_printers in this process, the same listing as a process of its own,
// and lpstat -p -d, all against one private cupsd. Ends with the ratios to lpstat.
//
//   build/bench/printers/printers_bench [--benchmark_min_time=2]
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include "cups_fixture.hpp"
#include "printers/cups_spooler.hpp"
#include "printers/printers.hpp"

namespace {

// The listing benchmark expects exactly this many printers, so the private cupsd must hold no
// queues but the ones main adds in this count.
constexpr int kQueues = 50;

// Set in main from the started fixture before any benchmark runs, and used by run_or_fail. The
// fixture itself stays owned by main's local result, which outlives RunSpecifiedBenchmarks.
orvanel::testing::CupsFixture* server = nullptr;

void BM_list_system_printers(benchmark::State& state) {
  // The spooler is made once, outside the timed loop, so each iteration times only the listing.
  const auto spooler = orvanel::printers::make_cups_spooler();
  for (auto _ : state) {
    auto records = orvanel::printers::list_system_printers(*spooler);
    // Any other count marks the run as errored, which RatioReporter then leaves out of the ratios.
    if (records.size() != kQueues) state.SkipWithError("wrong number of printers");
    benchmark::DoNotOptimize(records);
  }
}

// Each iteration runs argv as a process against the private server. The first failure records the
// tool's error text and leaves the loop, ending that benchmark.
void run_or_fail(benchmark::State& state, const std::vector<std::string>& argv) {
  for (auto _ : state) {
    auto out = server->run_tool(argv);
    if (!out) {
      state.SkipWithError(out.error().c_str());
      break;
    }
    benchmark::DoNotOptimize(out);
  }
}

void BM_list_printers_process(benchmark::State& state) {
  run_or_fail(state, {LIST_PRINTERS_TOOL});
}
void BM_lpstat_p_d(benchmark::State& state) {
  run_or_fail(state, {"lpstat", "-p", "-d"});
}

// Real time is used because two of the benchmarks spend their time in child processes, which this
// process's CPU time would not show.
BENCHMARK(BM_list_system_printers)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_list_printers_process)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_lpstat_p_d)->Unit(benchmark::kMillisecond)->UseRealTime();

// Keeps each benchmark's time per listing for the ratios printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Keyed by function name, so a later run of the same benchmark overwrites an earlier one. An
  // errored run adds no key at all.
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      if (!run.error_occurred) times[run.run_name.function_name] = run.GetAdjustedRealTime();
    }
  }
  std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  auto started = orvanel::testing::CupsFixture::start();
  if (!started) {
    std::fprintf(stderr, "cannot start cupsd: %s\n", started.error().c_str());
    return 1;
  }
  server = started->get();
  // %02d gives Queue_00 to Queue_49, which fit well within the 32-byte buffer.
  for (int i = 0; i < kQueues; ++i) {
    char name[32];
    std::snprintf(name, sizeof(name), "Queue_%02d", i);
    if (auto added = server->add_raw_queue(name); !added) {
      std::fprintf(stderr, "%s\n", added.error().c_str());
      return 1;
    }
  }
  (void)server->set_default("Queue_25");
  (void)server->disable("Queue_10");
  (void)server->reject("Queue_20");

  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // operator[] yields 0 when lpstat never reported, and the check below then skips the ratios
  // instead of dividing by zero. For example, 2 ms for the listing against 8 ms for lpstat prints
  // 0.250.
  const double lpstat = reporter.times["BM_lpstat_p_d"];
  if (lpstat > 0) {
    for (const char* name : {"BM_list_system_printers", "BM_list_printers_process"}) {
      std::printf("%s / lpstat -p -d: %.3f\n", name, reporter.times[name] / lpstat);
    }
  }
  benchmark::Shutdown();
  return 0;
}
