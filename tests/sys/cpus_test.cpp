#include "sys/cpus.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <thread>

namespace marbleton::sys {
namespace {

TEST(UsableCpus, TheMaskBoundedByTheTightestQuota) {
  struct Case {
    const char* name;
    std::size_t affinity;
    std::vector<std::string> cpu_max;
    std::size_t expected;
  };
  const Case cases[] = {
      {"no cgroup files", 8, {}, 8},
      {"no quota", 8, {"max 100000\n"}, 8},
      {"quota of one and a half CPUs rounds up", 8, {"150000 100000\n"}, 2},
      {"quota of whole CPUs", 8, {"200000 100000\n"}, 2},
      {"quota below one CPU still runs one", 8, {"5000 100000\n"}, 1},
      {"mask of one CPU", 1, {"max 100000\n"}, 1},
      {"quota larger than the mask", 2, {"800000 100000\n"}, 2},
      {"a parent's quota is tighter", 16, {"max 100000\n", "400000 100000\n", "max 100000\n"}, 4},
      {"the own quota is tighter", 16, {"300000 100000\n", "800000 100000\n"}, 3},
      {"unreadable texts are ignored", 4, {"", "garbage", "100000", "1 0", "-1 100000"}, 4},
      {"no mask reads as one", 0, {}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(usable_cpus(c.affinity, c.cpu_max), c.expected);
  }
}

TEST(UsableCpus, FindsTheCgroupAndItsAncestors) {
  EXPECT_EQ(cgroup_v2_path("0::/user.slice/run.scope\n"), "/user.slice/run.scope");
  EXPECT_EQ(cgroup_v2_path("12:cpu,cpuacct:/docker/abc\n0::/\n"), "/");
  EXPECT_EQ(cgroup_v2_path("12:cpu,cpuacct:/docker/abc\n"), std::nullopt);
  EXPECT_EQ(cgroup_v2_path(""), std::nullopt);
  EXPECT_EQ(cgroup_lineage("/a/b"), (std::vector<std::string>{"/a/b", "/a", "/"}));
  EXPECT_EQ(cgroup_lineage("/"), (std::vector<std::string>{"/"}));
  EXPECT_EQ(cgroup_lineage("/../../x"), std::vector<std::string>{});
}

// What `taskset -c N` gives a process: a thread whose mask holds one CPU counts one, whatever
// the machine has.
TEST(UsableCpus, AThreadPinnedToOneCpuCountsOne) {
  cpu_set_t current;
  CPU_ZERO(&current);
  ASSERT_EQ(sched_getaffinity(0, sizeof(current), &current), 0);
  int first = 0;
  while (!CPU_ISSET(first, &current)) {
    ++first;
  }
  std::size_t seen = 0;
  int pinned = -1;
  std::thread worker([&] {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    pinned = sched_setaffinity(0, sizeof(one), &one);
    seen = read_usable_cpus();
  });
  worker.join();
  ASSERT_EQ(pinned, 0);
  EXPECT_EQ(seen, 1u);
}

}  // namespace
}  // namespace marbleton::sys
