#include "sys/parallel.h"

#include <gtest/gtest.h>

#include <new>

namespace marbleton::sys {
namespace {

TEST(OrderedParallelMap, KeepsTheOrder) {
  const auto squares =
      ordered_parallel_map<int>(100, [](std::size_t i) { return static_cast<int>(i * i); });
  ASSERT_EQ(squares.size(), 100u);
  for (std::size_t i = 0; i < squares.size(); ++i) {
    EXPECT_EQ(squares[i], static_cast<int>(i * i));
  }
}

// Memory that runs out on a worker must reach the caller, who reports it, instead of ending the
// process from the worker thread.
TEST(OrderedParallelMap, AnExceptionOnAWorkerReachesTheCaller) {
  for (std::size_t failing : {std::size_t{0}, std::size_t{17}, std::size_t{99}}) {
    SCOPED_TRACE(failing);
    EXPECT_THROW(ordered_parallel_map<int>(100,
                                           [&](std::size_t i) {
                                             if (i == failing) {
                                               throw std::bad_alloc();
                                             }
                                             return static_cast<int>(i);
                                           }),
                 std::bad_alloc);
  }
}

}  // namespace
}  // namespace marbleton::sys
