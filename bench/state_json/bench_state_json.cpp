// A full state file (200 print-log entries, the most the program keeps) read and written by the program's
// own reader and writer, and the same text parsed and dumped by nlohmann/json, in one run.
// --write-state=PATH writes the text and exits, for peers outside the process (read_peers.py).
#include <benchmark/benchmark.h>

#include <cstring>
#include <fstream>

#include <nlohmann/json.hpp>

#include "storage/records.hpp"

namespace {

using orvanel::storage::AppState;
using orvanel::storage::PrintLog;

AppState full_state() {
  AppState s;
  s.settings = {{"Office Laser", "Label Printer ZD420", "Simulated_Receipt"}, "wss://broker.example/ws",
                "client-8f2a41", "", true};
  for (int k = 0; k < 200; ++k) {
    bool ok = k % 7 != 0;
    s.print_logs.push_back(PrintLog{0, "#" + std::to_string(100000 + k), "2024-05-01 09:" + std::to_string(10 + k % 50) + ":00",
                                    k % 3 == 0 ? "Label Printer ZD420" : "Office Laser", ok ? "success" : "error",
                                    ok ? "Printed \"Order #" + std::to_string(100000 + k) + "\" on Office Laser"
                                       : "Failed to print: printer is offline\tretry later"});
  }
  return s;
}

const AppState& state() {
  static const AppState s = full_state();
  return s;
}

const std::string& text() {
  static const std::string t = orvanel::storage::app_state_to_json(state());
  return t;
}

void Read_Ours(benchmark::State& st) {
  for (auto _ : st) {
    auto r = orvanel::storage::app_state_from_json(text());
    benchmark::DoNotOptimize(r);
  }
  st.SetBytesProcessed(st.iterations() * static_cast<std::int64_t>(text().size()));
}

void Read_Nlohmann(benchmark::State& st) {
  for (auto _ : st) {
    auto j = nlohmann::json::parse(text());
    benchmark::DoNotOptimize(j);
  }
  st.SetBytesProcessed(st.iterations() * static_cast<std::int64_t>(text().size()));
}

void Write_Ours(benchmark::State& st) {
  for (auto _ : st) {
    auto t = orvanel::storage::app_state_to_json(state());
    benchmark::DoNotOptimize(t);
  }
  st.SetBytesProcessed(st.iterations() * static_cast<std::int64_t>(text().size()));
}

void Write_Nlohmann(benchmark::State& st) {
  const auto j = nlohmann::json::parse(text());
  for (auto _ : st) {
    auto t = j.dump(2);
    benchmark::DoNotOptimize(t);
  }
  st.SetBytesProcessed(st.iterations() * static_cast<std::int64_t>(text().size()));
}

// What a load and a save cost together: text to records and back (nlohmann: text to its value and back).
void ReadWrite_Ours(benchmark::State& st) {
  for (auto _ : st) {
    auto r = orvanel::storage::app_state_from_json(text());
    auto t = orvanel::storage::app_state_to_json(*r);
    benchmark::DoNotOptimize(t);
  }
}

void ReadWrite_Nlohmann(benchmark::State& st) {
  for (auto _ : st) {
    auto t = nlohmann::json::parse(text()).dump(2);
    benchmark::DoNotOptimize(t);
  }
}

// The get_print_logs reply: the 200 entries compact.
void ReplyLog_Ours(benchmark::State& st) {
  for (auto _ : st) {
    auto t = orvanel::storage::print_logs_to_json(state().print_logs);
    benchmark::DoNotOptimize(t);
  }
}

void ReplyLog_Nlohmann(benchmark::State& st) {
  const auto logs = nlohmann::json::parse(text())["print_logs"];
  for (auto _ : st) {
    auto t = logs.dump();
    benchmark::DoNotOptimize(t);
  }
}

}  // namespace

BENCHMARK(Read_Ours);
BENCHMARK(Read_Nlohmann);
BENCHMARK(Write_Ours);
BENCHMARK(Write_Nlohmann);
BENCHMARK(ReadWrite_Ours);
BENCHMARK(ReadWrite_Nlohmann);
BENCHMARK(ReplyLog_Ours);
BENCHMARK(ReplyLog_Nlohmann);

int main(int argc, char** argv) {
  constexpr std::string_view kWrite = "--write-state=";
  for (int k = 1; k < argc; ++k) {
    if (std::strncmp(argv[k], kWrite.data(), kWrite.size()) == 0) {
      std::ofstream(argv[k] + kWrite.size(), std::ios::binary) << text();
      return 0;
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
