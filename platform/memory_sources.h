// The room that the system's memory limits leave the process, worked out from the texts and numbers that the
// system reports. Pure functions: the platform readers fetch the texts, and the tests give their own.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kelvane::platform {

// What the process may still take, in two ledgers that are limited apart: the memory it may hold resident
// without driving the system (or its cgroup) into swapping or reclaim, and the address space it may still map
// (a stack that is never touched costs address space but no resident memory). UINT64_MAX: no known limit.
struct memory_room {
    std::uint64_t resident = UINT64_MAX;
    std::uint64_t address_space = UINT64_MAX;
    // The limit whose room address_space is, where the system has one that a person sets (ulimit -v).
    std::uint64_t address_limit = UINT64_MAX;
};

// The value of a "Name:   123 kB" line of /proc/meminfo or /proc/self/status, in bytes; false when the field is
// not there, is not a whole number of kB, or its bytes do not fit in 64 bits.
[[nodiscard]] bool parse_kib_field(std::string_view text, std::string_view name, std::uint64_t& bytes);

// The run's share of MemAvailable (memory_policy.h).
[[nodiscard]] std::uint64_t mem_available_room(std::string_view meminfo);

// The two hierarchies that can carry the memory controller: the unified one (cgroup v2), and v1's "memory"
// hierarchy (a host with the v1 hierarchies alone, or a hybrid one, whose unified hierarchy then holds no
// controller). Both are read where they are found, and the smaller room wins.
enum class cgroup_version { v2, v1 };

// The process's cgroup path in the hierarchy from /proc/self/cgroup: v2's "0::/path" line, v1's
// "N:memory:/path" line (memory among its comma-separated controllers); false when there is none or the path is
// not a plain absolute one (a "." or ".." part, as the kernel shows a cgroup outside the reader's namespace).
[[nodiscard]] bool parse_cgroup_path(std::string_view self_cgroup, cgroup_version version, std::string& path);

// Where the hierarchy is mounted, from /proc/self/mountinfo, with a "/" at its end: the mount point of the first
// "cgroup2" file system for v2 ("/sys/fs/cgroup", or "/sys/fs/cgroup/unified" on a hybrid system), of the first
// "cgroup" file system with the "memory" option for v1 ("/sys/fs/cgroup/memory"); false when none is mounted or
// its point is written with escapes.
[[nodiscard]] bool parse_cgroup_mount(std::string_view mountinfo, cgroup_version version, std::string& mount_point);

// What one cgroup's memory limit leaves: the limit minus what is charged to the cgroup and cannot be dropped,
// the usage minus the file pages on the cgroup's LRU lists. v2: memory.max, memory.current, and memory.stat's
// active_file and inactive_file (its "file" is not used: it counts tmpfs and shared memory, which are not
// dropped without swap); "max" is no limit. v1: memory.limit_in_bytes, memory.usage_in_bytes, and memory.stat's
// total_active_file and total_inactive_file (the usage counts the cgroup's descendants, as these do); v1 shows
// no limit as the largest page count times the page size (9223372036854771712 with 4 KiB pages), so a limit of
// 2^62 bytes or more is none. A missing limit or usage, or a text that is no number: no limit. A missing
// memory.stat: nothing counts as reclaimable.
[[nodiscard]] std::uint64_t cgroup_room(cgroup_version version, std::optional<std::string_view> limit_text,
                                        std::optional<std::string_view> usage_text,
                                        std::optional<std::string_view> stat_text);

// The smallest room over the cgroup at path and each of its ancestors up to the hierarchy's root, each one's
// files read by read_file with a name relative to the hierarchy's mount ("a/b/memory.max"; "memory.max" for
// the root); read_file gives nothing for a file that is not there.
using cgroup_file_reader = std::function<std::optional<std::string>(const std::string& relative_name)>;
[[nodiscard]] std::uint64_t cgroup_tree_room(cgroup_version version, std::string_view path,
                                             const cgroup_file_reader& read_file);

// What an address-space limit leaves once mapped bytes are in use; limit UINT64_MAX: no limit.
[[nodiscard]] std::uint64_t address_room(std::uint64_t limit, std::uint64_t mapped) noexcept;

}  // namespace kelvane::platform
