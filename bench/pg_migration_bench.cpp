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
//   pg_migration_bench --scaling [Google Benchmark flags]
//       times the detector on generated migrations of 1.5, 3 and 6 MB that name many
//       constraints or tables: the cost must grow with the size, not with its square.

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
  analyzer::Context options;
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

// A migration of about `bytes` bytes in one of two shapes: "checks" adds CHECK (x IS NOT NULL)
// constraints NOT VALID, then validates each of them; "tables" creates tables, then indexes and
// alters each of them (the file's own tables, so nothing fires).
std::string generated_migration(std::string_view shape, std::size_t bytes) {
  std::string head;
  std::string tail;
  for (std::size_t i = 0; head.size() + tail.size() < bytes; ++i) {
    const std::string n = std::to_string(i);
    if (shape == "checks") {
      head += "ALTER TABLE t ADD CONSTRAINT c" + n + " CHECK (x" + n + " IS NOT NULL) NOT VALID;\n";
      tail += "ALTER TABLE t VALIDATE CONSTRAINT c" + n + ";\n";
    } else {
      head += "CREATE TABLE t" + n + " (a int);\n";
      tail += "CREATE INDEX i" + n + " ON t" + n + " (a);\nALTER TABLE t" + n +
              " ADD COLUMN b int NOT NULL;\n";
    }
  }
  return head + tail;
}

void register_scaling() {
  for (const std::string_view shape : {"checks", "tables"}) {
    for (const std::size_t kilobytes : {1536, 3072, 6144}) {
      const std::string name = std::string(shape) + "/" + std::to_string(kilobytes) + "KB";
      benchmark::RegisterBenchmark(name.c_str(), [shape, kilobytes](benchmark::State& state) {
        const std::string sql = generated_migration(shape, kilobytes * 1024);
        for (auto _ : state) {
          benchmark::DoNotOptimize(analyzer::detect_migration_hazards(sql));
        }
        state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(sql.size()));
      })->Unit(benchmark::kMillisecond);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string findings = setting(argc, argv, "--findings");
  if (!findings.empty()) {
    return print_findings(findings);
  }
  benchmark::Initialize(&argc, argv);
  if (std::any_of(argv + 1, argv + argc,
                  [](const char* arg) { return std::string_view(arg) == "--scaling"; })) {
    register_scaling();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
  }
  const std::string corpus = setting(argc, argv, "--corpus");
  if (corpus.empty()) {
    std::cerr << "usage: pg_migration_bench --findings=DIR | --corpus=DIR | --scaling "
                 "[benchmark flags]\n";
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
