// Throughput of the static analysis: `analyze_sql` alone and the whole per-query pipeline
// `analyze_query` (rules, suppression comments, static explanation, rule controls), in bytes of
// SQL per second of one core. Every query is held in memory before timing starts.
//
// Inputs (each optional; a small built-in sample always runs):
//   --corpus=DIR  or MARBLETON_BENCH_CORPUS=DIR   every *.sql file below DIR, one query per file;
//                 made by: python3 gen_corpus.py --out DIR --files 1000 --seed 42
//   --huge=FILE   or MARBLETON_BENCH_HUGE=FILE    one huge query;
//                 made by: python3 gen_corpus.py --huge FILE --huge-mb 50
// Google Benchmark's own flags (--benchmark_filter=..., --benchmark_min_time=...) work as usual.
// bench/run_analyze_bench.sh generates both inputs under /tmp and runs this program.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "analyzer/rules.h"
#include "analyzer/suppress.h"
#include "config/config.h"
#include "sql_corpus.h"
#include "sys/files.h"

namespace {

using marbleton::analyzer::Context;
using marbleton::analyzer::Dialect;

struct Workload {
  std::string name;
  std::vector<std::string> queries;
  std::int64_t bytes = 0;
};

const char* const kSample[] = {
    "SELECT * FROM orders",
    "select c.name, sum(o.total) as revenue\nfrom orders o\njoin customers c on o.customer_id = "
    "c.id\nwhere o.ds >= '2026-12-01'\ngroup by c.name\norder by revenue desc\nlimit 20;\n",
    "-- marbleton: disable=SELECT_STAR\nSELECT * FROM a JOIN b JOIN c CROSS JOIN d WHERE x LIKE "
    "'%y' AND id IN (SELECT id FROM e) ORDER BY 1",
    "WITH t AS (SELECT COUNT(DISTINCT user_id) FROM events WHERE event_date = '2024-01-01') "
    "SELECT * FROM t",
};

Workload sample_workload() {
  Workload workload{"sample", {}, 0};
  for (int copy = 0; copy < 64; ++copy) {
    for (const char* query : kSample) {
      workload.queries.emplace_back(query);
    }
  }
  return workload;
}

bool load_corpus(const std::string& dir, Workload& workload) {
  std::vector<marbleton::bench::SqlFile> files;
  if (!marbleton::bench::load_sql_files(dir, files)) {
    return false;
  }
  for (auto& file : files) {
    workload.queries.push_back(std::move(file.text));
  }
  return true;
}

void count_bytes(Workload& workload) {
  workload.bytes = 0;
  for (const auto& query : workload.queries) {
    workload.bytes += static_cast<std::int64_t>(query.size());
  }
}

// A configuration with a [rules] table, so that the rule controls do their full work.
marbleton::config::TessalineConfig bench_config() {
  marbleton::config::TessalineConfig config;
  config.rules.emplace();
  (*config.rules)["IN_SUBQUERY"].enabled = false;
  (*config.rules)["MISSING_WHERE"].severity = "low";
  return config;
}

void register_workload(const Workload& workload) {
  for (bool athena : {false, true}) {
    const Context options{true, athena ? Dialect::athena : Dialect::generic};
    const std::string dialect = athena ? "athena" : "generic";
    benchmark::RegisterBenchmark(
        ("analyze_sql/" + workload.name + "/" + dialect).c_str(),
        [&workload, options](benchmark::State& state) {
          for (auto _ : state) {
            for (const auto& query : workload.queries) {
              benchmark::DoNotOptimize(marbleton::analyzer::analyze_sql(query, options));
            }
          }
          state.SetBytesProcessed(state.iterations() * workload.bytes);
        })
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(
        ("analyze_query/" + workload.name + "/" + dialect).c_str(),
        [&workload, options](benchmark::State& state) {
          const auto config = bench_config();
          Context controlled = options;
          controlled.rule_controls = &*config.rules;
          for (auto _ : state) {
            for (const auto& query : workload.queries) {
              benchmark::DoNotOptimize(marbleton::analyzer::analyze_query(query, controlled));
            }
          }
          state.SetBytesProcessed(state.iterations() * workload.bytes);
        })
        ->Unit(benchmark::kMillisecond);
  }
}

std::string setting(int argc, char** argv, std::string_view flag, const char* variable) {
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg.size() > flag.size() && arg.substr(0, flag.size()) == flag && arg[flag.size()] == '=') {
      return std::string(arg.substr(flag.size() + 1));
    }
  }
  const char* value = std::getenv(variable);
  return value != nullptr ? value : "";
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const std::string corpus_dir = setting(argc, argv, "--corpus", "MARBLETON_BENCH_CORPUS");
  const std::string huge_file = setting(argc, argv, "--huge", "MARBLETON_BENCH_HUGE");

  // Workloads live until the end of main; the registered benchmarks refer to them.
  std::vector<Workload> workloads;
  workloads.reserve(3);
  workloads.push_back(sample_workload());
  if (!corpus_dir.empty()) {
    Workload corpus{"corpus", {}, 0};
    if (!load_corpus(corpus_dir, corpus)) {
      return 1;
    }
    workloads.push_back(std::move(corpus));
  }
  if (!huge_file.empty()) {
    auto text = marbleton::sys::read_binary_file(huge_file);
    if (!text) {
      std::cerr << "cannot read " << huge_file << ": " << text.error().message << "\n";
      return 1;
    }
    workloads.push_back(Workload{"huge", {std::move(*text)}, 0});
  }
  for (auto& workload : workloads) {
    count_bytes(workload);
    std::cerr << workload.name << ": " << workload.queries.size() << " queries, " << workload.bytes
              << " bytes\n";
    register_workload(workload);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
