#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <optional>
#include <thread>
#include <vector>

namespace marbleton::sys {

// The number of workers worth starting for `count` independent jobs.
inline std::size_t worker_count(std::size_t count) {
  std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  return std::max<std::size_t>(1, std::min({cores, count, std::size_t{16}}));
}

// Computes fn(i) for every i in [0, count) on a few worker threads and returns the results in
// index order, so callers see exactly what a sequential loop would give. `fn` must be safe to
// call concurrently for different indices.
template <typename T, typename Fn>
std::vector<T> ordered_parallel_map(std::size_t count, Fn fn) {
  std::vector<std::optional<T>> slots(count);
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) {
      slots[i].emplace(fn(i));
    }
  };
  std::size_t workers = worker_count(count);
  std::vector<std::thread> threads;
  threads.reserve(workers - 1);
  for (std::size_t t = 1; t < workers; ++t) {
    threads.emplace_back(work);
  }
  work();
  for (auto& thread : threads) {
    thread.join();
  }
  std::vector<T> results;
  results.reserve(count);
  for (auto& slot : slots) {
    results.push_back(std::move(*slot));
  }
  return results;
}

}  // namespace marbleton::sys
