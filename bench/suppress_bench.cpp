// Cost of the per-statement suppression markers on large files, in bytes of SQL per second.
//
// The file is many short statements, each silenced by a marker of its own: a
// "disable-next-statement" comment line before one statement, a "disable-statement" comment after
// the next, which also names a rule no rule has (so every other statement brings a warning).
// Measured apart from the rules, which run once per size before timing starts:
//
//   suppress/<size>   apply_suppressions of the precise analysis on the finding of every statement
//   warnings/<size>   marker_warnings over the whole file
//
// Equal throughput at every size shows that both are linear in the file.
//
//   build/bench/suppress_bench                           # 10, 30 and 100 MB
//   build/bench/suppress_bench --sizes=1,3,10            # other sizes, in MB
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "analyzer/rules.h"
#include "analyzer/suppress.h"

namespace {

using marbleton::analyzer::Context;
using marbleton::analyzer::StaticAnalysis;

std::string marked_statements(std::size_t bytes) {
  std::string sql;
  sql.reserve(bytes + 128);
  for (std::size_t i = 0; sql.size() < bytes; ++i) {
    const std::string n = std::to_string(i);
    sql += "-- marbleton: disable-next-statement=SELECT_STAR\n";
    sql += "SELECT * FROM t" + n + ";\n";
    sql += "SELECT * FROM u" + n + "; -- marbleton: disable-statement=SELECT_STAR,NO_SUCH_RULE\n";
  }
  return sql;
}

struct Input {
  std::string sql;
  StaticAnalysis analysis;
};

std::shared_ptr<Input> input_of(std::size_t megabytes) {
  auto input = std::make_shared<Input>();
  input->sql = marked_statements(megabytes * 1000 * 1000);
  Context options;
  options.analysis = marbleton::analyzer::Analysis::precise;
  input->analysis = marbleton::analyzer::analyze_sql(input->sql, options);
  return input;
}

void suppress(benchmark::State& state, const Input& input) {
  for (auto _ : state) {
    state.PauseTiming();
    StaticAnalysis analysis = input.analysis;
    state.ResumeTiming();
    marbleton::analyzer::apply_suppressions(analysis, input.sql,
                                            marbleton::analyzer::Analysis::precise);
    for (const auto& finding : analysis.findings) {
      if (finding.rule_id == "SELECT_STAR") {
        state.SkipWithError("a silenced SELECT * was left");
      }
    }
    benchmark::DoNotOptimize(analysis);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(input.sql.size()));
}

void warnings(benchmark::State& state, const Input& input) {
  for (auto _ : state) {
    auto found =
        marbleton::analyzer::marker_warnings(input.sql, marbleton::analyzer::Analysis::precise);
    benchmark::DoNotOptimize(found);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(input.sql.size()));
}

// "--sizes=1,3,10" taken out of the arguments, the rest left for Google Benchmark.
std::vector<std::size_t> take_sizes(int& argc, char** argv) {
  std::vector<std::size_t> sizes = {10, 30, 100};
  constexpr std::string_view kFlag = "--sizes=";
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (!arg.starts_with(kFlag)) {
      argv[kept++] = argv[i];
      continue;
    }
    sizes.clear();
    std::string list(arg.substr(kFlag.size()));
    for (std::size_t start = 0; start <= list.size();) {
      std::size_t comma = list.find(',', start);
      if (comma == std::string::npos) {
        comma = list.size();
      }
      if (comma > start) {
        sizes.push_back(std::strtoull(list.substr(start, comma - start).c_str(), nullptr, 10));
      }
      start = comma + 1;
    }
  }
  argc = kept;
  return sizes;
}

}  // namespace

int main(int argc, char** argv) {
  for (const std::size_t mb : take_sizes(argc, argv)) {
    const auto input = input_of(mb);
    const std::string size = std::to_string(mb) + "MB";
    benchmark::RegisterBenchmark(("suppress/" + size).c_str(),
                                 [input](benchmark::State& state) { suppress(state, *input); })
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
    benchmark::RegisterBenchmark(("warnings/" + size).c_str(),
                                 [input](benchmark::State& state) { warnings(state, *input); })
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
