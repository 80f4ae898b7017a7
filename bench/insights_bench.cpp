// Throughput of the lineage report and the table extraction, in bytes of SQL per second.
//
//   python3 gen_corpus.py --out /tmp/corpus --files 1000 --seed 42
//   python3 gen_corpus.py --huge /tmp/huge_10mb.sql --huge-mb 10
//   python3 gen_corpus.py --huge /tmp/huge_50mb.sql --huge-mb 50
//   insights_bench --corpus=/tmp/corpus --huge=/tmp/huge_10mb.sql --huge=/tmp/huge_50mb.sql
//
// Without --corpus or --huge only the generated shapes run. Each shape is measured at 1, 10
// and 50 MB: equal throughput at every size shows that no step is super-linear.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "insights/lineage.h"
#include "insights/precise_lineage.h"
#include "insights/precise_tables.h"
#include "insights/tables.h"
#include "sys/files.h"

namespace {

using marbleton::insights::extract_lineage_report;
using marbleton::insights::extract_lineage_report_precise;
using marbleton::insights::extract_tables;
using marbleton::insights::extract_tables_precise;

std::vector<std::string> read_corpus(const std::string& dir) {
  std::vector<std::filesystem::path> paths;
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    if (it->is_regular_file() && it->path().extension() == ".sql") {
      paths.push_back(it->path());
    }
  }
  std::sort(paths.begin(), paths.end());
  std::vector<std::string> texts;
  for (const auto& path : paths) {
    auto text = marbleton::sys::read_binary_file(path);
    if (text) {
      texts.push_back(std::move(*text));
    }
  }
  return texts;
}

std::string repeat_to(std::string_view head, std::string_view piece, std::string_view tail,
                      std::size_t bytes) {
  std::string out(head);
  while (out.size() + tail.size() < bytes) {
    out.append(piece);
  }
  out.append(tail);
  return out;
}

// Shapes that would expose a step rescanning the rest of the text per token or per join.
std::string generated(const std::string& shape, std::size_t bytes) {
  if (shape == "joins") {
    return repeat_to("select a.x, b.y from t0 a ", "join t1 b on a.id = b.id and a.k = b.k ",
                     "where a.x > 1 order by 1", bytes);
  }
  if (shape == "joins_without_on") {
    return repeat_to("select * from t0 ", "cross join t1 x ", "", bytes);
  }
  if (shape == "columns") {
    return repeat_to("select ", "o.amount * 2 as doubled, sum(o.n) total, ", "1 from orders o",
                     bytes);
  }
  if (shape == "parens") {
    std::string open = repeat_to("select ", "(", "", bytes / 2);
    return open + repeat_to("", ")", " from t", bytes - open.size());
  }
  return repeat_to("", "word ", "", bytes);  // "tokens"
}

template <typename Operation>
void run_over(benchmark::State& state, const std::vector<std::string>& texts, Operation op) {
  std::size_t bytes = 0;
  for (const auto& text : texts) {
    bytes += text.size();
  }
  // One untimed pass first, so a single timed iteration of a large input is not its first touch
  // of fresh memory.
  for (const auto& text : texts) {
    benchmark::DoNotOptimize(op(text));
  }
  for (auto _ : state) {
    for (const auto& text : texts) {
      benchmark::DoNotOptimize(op(text));
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
  state.counters["input_MB"] = static_cast<double>(bytes) / 1e6;
}

template <typename Operation>
void register_one(const std::string& name, std::shared_ptr<std::vector<std::string>> texts,
                  Operation op) {
  benchmark::RegisterBenchmark(
      name.c_str(), [texts, op](benchmark::State& state) { run_over(state, *texts, op); })
      ->Unit(benchmark::kMillisecond)
      ->MinTime(0.5);
}

// Each operation of the text analysis and its precise counterpart, on the same inputs.
void register_pair(const std::string& name, std::vector<std::string> texts) {
  auto shared = std::make_shared<std::vector<std::string>>(std::move(texts));
  register_one("lineage/" + name, shared,
               [](const std::string& t) { return extract_lineage_report(t); });
  register_one("lineage_precise/" + name, shared,
               [](const std::string& t) { return extract_lineage_report_precise(t); });
  register_one("tables/" + name, shared, [](const std::string& t) { return extract_tables(t); });
  register_one("tables_precise/" + name, shared,
               [](const std::string& t) { return extract_tables_precise(t); });
}

}  // namespace

int main(int argc, char** argv) {
  // glibc serves blocks above its mmap threshold (at most 32 MiB) with fresh pages on every
  // call, so a 50 MB input would pay page faults each iteration that a 10 MB one pays only once.
  // Keeping large blocks in the heap compares the sizes on equal terms.
  mallopt(M_MMAP_THRESHOLD, 1 << 30);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  std::vector<char*> rest;
  std::string corpus;
  std::vector<std::string> huge;
  for (int i = 0; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--corpus=", 0) == 0) {
      corpus = arg.substr(9);
    } else if (arg.rfind("--huge=", 0) == 0) {
      huge.push_back(arg.substr(7));
    } else {
      rest.push_back(argv[i]);
    }
  }
  if (!corpus.empty()) {
    auto texts = read_corpus(corpus);
    std::cerr << "corpus: " << texts.size() << " files\n";
    register_pair("corpus", std::move(texts));
  }
  for (const auto& file : huge) {
    auto text = marbleton::sys::read_binary_file(file);
    if (!text) {
      std::cerr << file << ": " << text.error().message << "\n";
      return 1;
    }
    register_pair("huge/" + std::filesystem::path(file).filename().string(), {std::move(*text)});
  }
  for (const char* shape : {"joins", "joins_without_on", "columns", "parens", "tokens"}) {
    for (std::size_t mb : {1, 10, 50}) {
      register_pair(std::string(shape) + "/" + std::to_string(mb) + "MB",
                    {generated(shape, mb * 1000000)});
    }
  }
  int count = static_cast<int>(rest.size());
  benchmark::Initialize(&count, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
