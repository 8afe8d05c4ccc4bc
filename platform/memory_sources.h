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
};

// The value of a "Name:   123 kB" line of /proc/meminfo or /proc/self/status, in bytes; false when the field is
// not there, is not a whole number of kB, or its bytes do not fit in 64 bits.
[[nodiscard]] bool parse_kib_field(std::string_view text, std::string_view name, std::uint64_t& bytes);

// Half of MemAvailable: the other half is left to the page cache and to the rest of the system.
[[nodiscard]] std::uint64_t mem_available_room(std::string_view meminfo);

// The unified (v2) hierarchy's path from /proc/self/cgroup, the "0::/path" line; false when there is none
// (a system with the v1 hierarchies alone) or the path is not a plain absolute one (a "." or ".." part, as the
// kernel shows a cgroup outside the reader's namespace).
[[nodiscard]] bool parse_cgroup_path(std::string_view self_cgroup, std::string& path);

// Where the unified hierarchy is mounted, from /proc/self/mountinfo: the mount point of the first "cgroup2" file
// system ("/sys/fs/cgroup", or "/sys/fs/cgroup/unified" on a hybrid system), with a "/" at its end; false when
// none is mounted or its point is written with escapes.
[[nodiscard]] bool parse_cgroup2_mount(std::string_view mountinfo, std::string& mount_point);

// What one cgroup's memory limit leaves: memory.max minus what is charged to the cgroup and cannot be dropped,
// memory.current minus the file pages on the cgroup's LRU lists (memory.stat's active_file and inactive_file).
// Its "file" is not used: it counts tmpfs and shared memory, which are not dropped without swap. A missing
// memory.max or current, "max", or a text that is no number: no limit. A missing memory.stat: nothing counts
// as reclaimable.
[[nodiscard]] std::uint64_t cgroup_room(std::optional<std::string_view> max_text,
                                        std::optional<std::string_view> current_text,
                                        std::optional<std::string_view> stat_text);

// The smallest room over the cgroup at path and each of its ancestors up to the hierarchy's root, each one's
// files read by read_file with a name relative to the hierarchy's mount ("a/b/memory.max"; "memory.max" for
// the root); read_file gives nothing for a file that is not there.
using cgroup_file_reader = std::function<std::optional<std::string>(const std::string& relative_name)>;
[[nodiscard]] std::uint64_t cgroup_tree_room(std::string_view path, const cgroup_file_reader& read_file);

// What an address-space limit leaves once mapped bytes are in use; limit UINT64_MAX: no limit.
[[nodiscard]] std::uint64_t address_room(std::uint64_t limit, std::uint64_t mapped) noexcept;

}  // namespace kelvane::platform
