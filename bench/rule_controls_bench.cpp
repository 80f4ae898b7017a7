// Cost of the configuration's rule controls on a model's answer, in bytes of answer per second.
//
// The answer is what a model could send: many findings of one rule, each with its own message,
// and every message also listed as an anti-pattern. The configuration disables that rule, so
// every finding goes and every anti-pattern with it. Each size is measured reading the answer
// alone and reading it then applying the controls; equal throughput at every size shows that
// applying the controls is linear in the answer.
#include <benchmark/benchmark.h>

#include <string>

#include "analyzer/rules.h"
#include "config/config.h"
#include "prompt/answer.h"

namespace {

using marbleton::analyzer::apply_rule_controls;
using marbleton::prompt::read_explanation_json;

std::string answer_of(std::size_t bytes) {
  std::string findings;
  std::string anti_patterns;
  for (std::size_t i = 0; findings.size() + anti_patterns.size() < bytes; ++i) {
    const std::string message = "Unbounded scan number " + std::to_string(i);
    if (i > 0) {
      findings += ",";
      anti_patterns += ",";
    }
    findings += R"({"rule_id":"FULL_TABLE_SCAN_LIKELY","severity":"high","message":")" + message +
                R"(","why_it_matters":"w","evidence":"e"})";
    anti_patterns += "\"" + message + "\"";
  }
  return R"({"summary":"s","anti_patterns":[)" + anti_patterns + R"(],"findings":[)" + findings +
         "]}";
}

marbleton::config::TessalineConfig disabling_config() {
  marbleton::config::TessalineConfig config;
  config.rules.emplace();
  (*config.rules)["FULL_TABLE_SCAN_LIKELY"].enabled = false;
  return config;
}

void read_only(benchmark::State& state, const std::string& answer) {
  for (auto _ : state) {
    auto explanation = read_explanation_json(answer);
    benchmark::DoNotOptimize(explanation);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(answer.size()));
}

void read_and_apply(benchmark::State& state, const std::string& answer) {
  const marbleton::config::TessalineConfig config = disabling_config();
  for (auto _ : state) {
    auto explanation = read_explanation_json(answer);
    if (!explanation) {
      state.SkipWithError(explanation.error().message.c_str());
      break;
    }
    apply_rule_controls(*explanation, config);
    if (!explanation->findings.empty() || !explanation->anti_patterns.empty()) {
      state.SkipWithError("the disabled rule's findings were not all removed");
    }
    benchmark::DoNotOptimize(explanation);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(answer.size()));
}

}  // namespace

int main(int argc, char** argv) {
  for (std::size_t kb : {1300, 5000, 20000}) {
    auto answer = std::make_shared<std::string>(answer_of(kb * 1000));
    const std::string size = std::to_string(kb) + "KB";
    benchmark::RegisterBenchmark(("read/" + size).c_str(), [answer](benchmark::State& state) {
      read_only(state, *answer);
    })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("read_and_apply/" + size).c_str(), [answer](
                                                                         benchmark::State& state) {
      read_and_apply(state, *answer);
    })->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
