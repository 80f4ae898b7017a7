#include <benchmark/benchmark.h>

#include <string>

#include "pg/plan.h"

namespace {

const char* kNode =
    R"("Node Type": "Seq Scan", "Relation Name": "orders", "Alias": "o", "Startup Cost": 0.00,)"
    R"( "Total Cost": 16.00, "Plan Rows": 1000, "Plan Width": 8, "Actual Rows": 1000,)"
    R"( "Actual Loops": 1, "Shared Hit Blocks": 6, "Shared Read Blocks": 0,)"
    R"( "Shared Dirtied Blocks": 0, "Shared Written Blocks": 0, "Temp Read Blocks": 0,)"
    R"( "Temp Written Blocks": 0)";

// A plan `count` nodes deep: each node's only child is the next.
std::string deep_plan(int count) {
  std::string text = R"([{"Plan": )";
  for (int i = 0; i < count; ++i) {
    text += std::string("{") + kNode + R"(, "Plans": [)";
  }
  for (int i = 0; i < count; ++i) {
    text += "]}";
  }
  return text + R"(, "Planning Time": 0.1, "Execution Time": 1.5}])";
}

// A plan with one root and `count` children.
std::string wide_plan(int count) {
  std::string text = R"([{"Plan": {"Node Type": "Append", "Plans": [)";
  for (int i = 0; i < count; ++i) {
    text += std::string(i == 0 ? "{" : ", {") + kNode + "}";
  }
  return text + R"(]}, "Planning Time": 0.1, "Execution Time": 1.5}])";
}

void run(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    auto summary = marbleton::pg::parse_explain_json(text);
    benchmark::DoNotOptimize(summary);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
  state.SetComplexityN(state.range(0));
}

void BM_DeepPlan(benchmark::State& state) {
  run(state, deep_plan(static_cast<int>(state.range(0))));
}
void BM_WidePlan(benchmark::State& state) {
  run(state, wide_plan(static_cast<int>(state.range(0))));
}

BENCHMARK(BM_DeepPlan)->RangeMultiplier(10)->Range(100, 100000)->Complexity(benchmark::oN);
BENCHMARK(BM_WidePlan)->RangeMultiplier(10)->Range(100, 100000)->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();
