// The PostgreSQL migration detector: its findings on a migration corpus, and its cost next to
// the precise analysis on the standard corpus.
//
//   pg_migration_bench --findings=DIR
//       every *.sql file below DIR (sorted), one line per hit: path, line, column, rule id,
//       separated by tabs; bench/pg_migrations.py reads it. No timing.
//   pg_migration_bench --corpus=DIR [Google Benchmark flags]
//       times, over every *.sql file below DIR held in memory: the precise analysis alone
//       (`analyze_sql`), the detector alone, and both, as a run with the postgres dialect would.
//       The corpus is made by: python3 gen_corpus.py --out DIR --files 20000 --seed 42

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "analyzer/pg_migration.h"
#include "analyzer/rules.h"
#include "sql_corpus.h"

namespace {

namespace analyzer = marbleton::analyzer;

using File = marbleton::bench::SqlFile;

std::string setting(int argc, char** argv, std::string_view flag) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.size() > flag.size() && arg.substr(0, flag.size()) == flag && arg[flag.size()] == '=') {
      return std::string(arg.substr(flag.size() + 1));
    }
  }
  return "";
}

int print_findings(const std::string& dir) {
  std::vector<File> files;
  if (!marbleton::bench::load_sql_files(dir, files)) {
    return 1;
  }
  const std::filesystem::path root(dir);
  for (const File& file : files) {
    const std::string relative = file.path.lexically_relative(root).generic_string();
    std::cout << relative << "\n";
    for (const auto& hit : analyzer::detect_migration_hazards(file.text)) {
      std::cout << relative << "\t" << hit.position.line << "\t" << hit.position.column << "\t"
                << analyzer::rule_info(hit.rule).rule_id << "\n";
    }
  }
  return 0;
}

void register_corpus(const std::vector<File>& files, std::int64_t bytes) {
  analyzer::AnalyzeOptions options;
  options.analysis = analyzer::Analysis::precise;
  benchmark::RegisterBenchmark("precise", [&files, bytes, options](benchmark::State& state) {
    for (auto _ : state) {
      for (const File& file : files) {
        benchmark::DoNotOptimize(analyzer::analyze_sql(file.text, options));
      }
    }
    state.SetBytesProcessed(state.iterations() * bytes);
  })->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("migrations", [&files, bytes](benchmark::State& state) {
    for (auto _ : state) {
      for (const File& file : files) {
        benchmark::DoNotOptimize(analyzer::detect_migration_hazards(file.text));
      }
    }
    state.SetBytesProcessed(state.iterations() * bytes);
  })->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("precise_and_migrations", [&files, bytes,
                                                          options](benchmark::State& state) {
    for (auto _ : state) {
      for (const File& file : files) {
        benchmark::DoNotOptimize(analyzer::analyze_sql(file.text, options));
        benchmark::DoNotOptimize(analyzer::detect_migration_hazards(file.text));
      }
    }
    state.SetBytesProcessed(state.iterations() * bytes);
  })->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string findings = setting(argc, argv, "--findings");
  if (!findings.empty()) {
    return print_findings(findings);
  }
  benchmark::Initialize(&argc, argv);
  const std::string corpus = setting(argc, argv, "--corpus");
  if (corpus.empty()) {
    std::cerr << "usage: pg_migration_bench --findings=DIR | --corpus=DIR [benchmark flags]\n";
    return 2;
  }
  std::vector<File> files;
  if (!marbleton::bench::load_sql_files(corpus, files)) {
    return 1;
  }
  std::int64_t bytes = 0;
  for (const File& file : files) {
    bytes += static_cast<std::int64_t>(file.text.size());
  }
  std::cerr << files.size() << " files, " << bytes << " bytes\n";
  register_corpus(files, bytes);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
