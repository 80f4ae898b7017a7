#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "sys/cpus.h"

namespace marbleton::sys {

// The number of workers worth starting for `count` independent jobs: no more than the CPUs this
// process may run on (on one allowed CPU, this thread alone).
inline std::size_t worker_count(std::size_t count) {
  return std::max<std::size_t>(1, std::min({usable_cpus(), count, std::size_t{16}}));
}

// Computes fn(i) for every i in [0, count) on a few worker threads and returns the results in
// index order, so callers see exactly what a sequential loop would give. `fn` must be safe to
// call concurrently for different indices. An exception from `fn` (std::bad_alloc when memory
// runs out) stops the remaining work and is rethrown here, on the caller's thread, instead of
// ending the process from a worker.
template <typename T, typename Fn>
std::vector<T> ordered_parallel_map(std::size_t count, Fn fn) {
  std::vector<std::optional<T>> slots(count);
  std::atomic<std::size_t> next{0};
  std::mutex failure_mutex;
  std::exception_ptr failure;
  auto work = [&] {
    try {
      for (std::size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) {
        slots[i].emplace(fn(i));
      }
    } catch (...) {
      next.store(count);
      std::lock_guard<std::mutex> lock(failure_mutex);
      if (!failure) {
        failure = std::current_exception();
      }
    }
  };
  std::size_t workers = worker_count(count);
  std::vector<std::thread> threads;
  threads.reserve(workers - 1);
  for (std::size_t t = 1; t < workers; ++t) {
    // Under a memory limit a thread may fail to start; the workers already running, or this
    // thread alone, still do all the work.
    try {
      threads.emplace_back(work);
    } catch (...) {
      break;
    }
  }
  work();
  for (auto& thread : threads) {
    thread.join();
  }
  if (failure) {
    std::rethrow_exception(failure);
  }
  std::vector<T> results;
  results.reserve(count);
  for (auto& slot : slots) {
    results.push_back(std::move(*slot));
  }
  return results;
}

}  // namespace marbleton::sys
