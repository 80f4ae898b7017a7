#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace marbleton::sys {

// The process's own cgroup (v2) as /proc/self/cgroup names it ("0::/user.slice/x.scope" gives
// "/user.slice/x.scope"), or nothing when the text has no v2 line.
std::optional<std::string> cgroup_v2_path(std::string_view proc_self_cgroup);

// The cgroup directories whose cpu.max bounds this process: its own and each ancestor up to the
// root ("/a/b" gives "/a/b", "/a", "/"). A limit set on a parent holds for its children too.
// A path that is not absolute or climbs with ".." gives none.
std::vector<std::string> cgroup_lineage(std::string_view cgroup_path);

// The CPUs worth one worker each: the `affinity_cpus` the scheduler lets this process run on,
// bounded by the tightest of the given cpu.max texts ("QUOTA PERIOD" allows QUOTA/PERIOD CPUs,
// rounded up; "max PERIOD" is no limit; a text that reads otherwise is ignored). Never below 1.
std::size_t usable_cpus(std::size_t affinity_cpus, const std::vector<std::string>& cpu_max_texts);

// usable_cpus() for this thread as the system tells it now: its affinity mask (what taskset or a
// container's CPU set leaves it) and the cpu.max files of its cgroup and the cgroup's ancestors
// under /sys/fs/cgroup. Where the mask cannot be read, the machine's count stands for it.
std::size_t read_usable_cpus();

// read_usable_cpus() as it was at this process's first call: the thread pool asks once.
std::size_t usable_cpus();

}  // namespace marbleton::sys
