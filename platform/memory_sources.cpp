// The memory limits' room from the system's texts: /proc/meminfo and /proc/self/status fields, cgroup v2 and v1
// files.
#include "platform/memory_sources.h"

#include <algorithm>
#include <charconv>

#include "platform/memory_policy.h"

namespace kelvane::platform {
namespace {

// The whole of text as a decimal number, a trailing line feed allowed (the cgroup files end in one).
bool parse_number(std::string_view text, std::uint64_t& value)
{
    if (!text.empty() && text.back() == '\n') {
        text.remove_suffix(1);
    }
    if (text.empty()) {
        return false;
    }
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

// The line of text that starts with prefix, without the prefix and without its line feed; false when none does.
bool find_line(std::string_view text, std::string_view prefix, std::string_view& rest)
{
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        if (line.starts_with(prefix)) {
            rest = line.substr(prefix.size());
            return true;
        }
        if (end == std::string_view::npos) {
            break;
        }
        text.remove_prefix(end + 1);
    }
    return false;
}

// A memory.stat key's value ("active_file 4096"); 0 when the key is missing or malformed, so that nothing
// unreadable counts as reclaimable.
std::uint64_t stat_value(std::string_view stat, std::string_view key)
{
    std::string_view rest;
    std::uint64_t value = 0;
    if (!find_line(stat, std::string(key) + " ", rest) || !parse_number(rest, value)) {
        return 0;
    }
    return value;
}

// Whether the comma-separated list holds item.
bool lists(std::string_view list, std::string_view item)
{
    for (;;) {
        const std::size_t comma = list.find(',');
        if (list.substr(0, comma) == item) {
            return true;
        }
        if (comma == std::string_view::npos) {
            return false;
        }
        list.remove_prefix(comma + 1);
    }
}

// A cgroup path as /proc/self/cgroup gives it: absolute, with no empty, "." or ".." part.
bool plain_absolute(std::string_view path)
{
    if (!path.starts_with('/')) {
        return false;
    }
    for (std::string_view parts = path.substr(1); !parts.empty();) {
        const std::size_t slash = parts.find('/');
        const std::string_view part = parts.substr(0, slash);
        if (part.empty() || part == "." || part == "..") {
            return false;
        }
        parts = slash == std::string_view::npos ? std::string_view() : parts.substr(slash + 1);
    }
    return true;
}

// The files and keys that tell one cgroup's memory limit and usage, in each hierarchy.
struct cgroup_memory_files {
    std::string_view limit;
    std::string_view usage;
    std::string_view active_file;
    std::string_view inactive_file;
    std::uint64_t least_unlimited;  // a limit this large or larger is none
};

constexpr cgroup_memory_files memory_files(cgroup_version version) noexcept
{
    // v2 writes "max", which is no number; v1 writes the page counter's largest value in bytes.
    return version == cgroup_version::v2
               ? cgroup_memory_files{"memory.max", "memory.current", "active_file", "inactive_file", UINT64_MAX}
               : cgroup_memory_files{"memory.limit_in_bytes", "memory.usage_in_bytes", "total_active_file",
                                     "total_inactive_file", std::uint64_t{1} << 62};
}

}  // namespace

bool parse_kib_field(std::string_view text, std::string_view name, std::uint64_t& bytes)
{
    std::string_view rest;
    if (!find_line(text, std::string(name) + ":", rest)) {
        return false;
    }
    // The kernel pads the number with spaces (meminfo) or a tab (status).
    const std::size_t start = rest.find_first_not_of(" \t");
    if (start == std::string_view::npos) {
        return false;
    }
    rest.remove_prefix(start);
    constexpr std::string_view unit = " kB";
    if (!rest.ends_with(unit)) {
        return false;
    }
    rest.remove_suffix(unit.size());
    std::uint64_t kib = 0;
    if (!parse_number(rest, kib) || kib > UINT64_MAX / 1024) {
        return false;
    }
    bytes = kib * 1024;
    return true;
}

std::uint64_t mem_available_room(std::string_view meminfo)
{
    std::uint64_t available = 0;
    return parse_kib_field(meminfo, "MemAvailable", available) ? resident_share(available) : UINT64_MAX;
}

bool parse_cgroup_path(std::string_view self_cgroup, cgroup_version version, std::string& path)
{
    // "ID:controllers:path": v2's line has ID 0 and no controller; v1's memory line names memory among its
    // controllers (a hierarchy may carry several).
    while (!self_cgroup.empty()) {
        const std::size_t end = self_cgroup.find('\n');
        const std::string_view line = self_cgroup.substr(0, end);
        self_cgroup = end == std::string_view::npos ? std::string_view() : self_cgroup.substr(end + 1);
        const std::size_t first = line.find(':');
        const std::size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
        if (second == std::string_view::npos) {
            continue;
        }
        const std::string_view id = line.substr(0, first);
        const std::string_view controllers = line.substr(first + 1, second - first - 1);
        const bool wanted = version == cgroup_version::v2 ? id == "0" && controllers.empty()
                                                          : lists(controllers, "memory");
        if (!wanted) {
            continue;
        }
        const std::string_view rest = line.substr(second + 1);
        if (!plain_absolute(rest)) {
            return false;
        }
        path.assign(rest);
        return true;
    }
    return false;
}

bool parse_cgroup_mount(std::string_view mountinfo, cgroup_version version, std::string& mount_point)
{
    // "36 25 0:31 / /sys/fs/cgroup rw,nosuid shared:9 - cgroup2 cgroup2 rw": the mount point is the fifth
    // field; the file system's type, its source and its own options follow the "-" that ends the optional
    // fields. A v1 hierarchy's options name its controllers ("rw,memory").
    while (!mountinfo.empty()) {
        const std::size_t end = mountinfo.find('\n');
        std::string_view line = mountinfo.substr(0, end);
        mountinfo = end == std::string_view::npos ? std::string_view() : mountinfo.substr(end + 1);
        std::string_view fields[5];
        bool complete = true;
        for (std::string_view& field : fields) {
            const std::size_t space = line.find(' ');
            if (space == std::string_view::npos) {
                complete = false;
                break;
            }
            field = line.substr(0, space);
            line.remove_prefix(space + 1);
        }
        const std::size_t separator = line.find(" - ");
        if (!complete || separator == std::string_view::npos) {
            continue;
        }
        std::string_view file_system = line.substr(separator + 3);
        if (version == cgroup_version::v2) {
            if (!file_system.starts_with("cgroup2 ")) {
                continue;
            }
        } else {
            // "cgroup SOURCE OPTIONS"
            if (!file_system.starts_with("cgroup ")) {
                continue;
            }
            file_system.remove_prefix(7);
            const std::size_t space = file_system.find(' ');
            if (space == std::string_view::npos || !lists(file_system.substr(space + 1), "memory")) {
                continue;
            }
        }
        const std::string_view point = fields[4];
        if (!point.starts_with('/') || point.find('\\') != std::string_view::npos) {
            return false;
        }
        mount_point.assign(point);
        if (mount_point.back() != '/') {
            mount_point += '/';
        }
        return true;
    }
    return false;
}

std::uint64_t cgroup_room(cgroup_version version, std::optional<std::string_view> limit_text,
                          std::optional<std::string_view> usage_text, std::optional<std::string_view> stat_text)
{
    const cgroup_memory_files files = memory_files(version);
    std::uint64_t limit = 0;
    std::uint64_t usage = 0;
    if (!limit_text || !usage_text || !parse_number(*limit_text, limit) || !parse_number(*usage_text, usage) ||
        limit >= files.least_unlimited) {
        return UINT64_MAX;
    }
    std::uint64_t reclaimable = 0;
    if (stat_text) {
        const std::uint64_t active = stat_value(*stat_text, files.active_file);
        const std::uint64_t inactive = stat_value(*stat_text, files.inactive_file);
        reclaimable = active > UINT64_MAX - inactive ? UINT64_MAX : active + inactive;
    }
    const std::uint64_t held = usage - std::min(usage, reclaimable);
    return limit - std::min(limit, held);
}

std::uint64_t cgroup_tree_room(cgroup_version version, std::string_view path, const cgroup_file_reader& read_file)
{
    const cgroup_memory_files files = memory_files(version);
    // "/a/b" is read as "a/b/", then "a/", then "" (the hierarchy's root).
    std::string folder(path.starts_with('/') ? path.substr(1) : path);
    if (!folder.empty() && folder.back() != '/') {
        folder += '/';
    }
    std::uint64_t room = UINT64_MAX;
    for (;;) {
        const std::optional<std::string> limit_text = read_file(folder + std::string(files.limit));
        const std::optional<std::string> usage_text = read_file(folder + std::string(files.usage));
        const std::optional<std::string> stat_text = read_file(folder + "memory.stat");
        room = std::min(room, cgroup_room(version, limit_text, usage_text, stat_text));
        if (folder.empty()) {
            return room;
        }
        folder.pop_back();
        const std::size_t slash = folder.rfind('/');
        folder.resize(slash == std::string::npos ? 0 : slash + 1);
    }
}

std::uint64_t address_room(std::uint64_t limit, std::uint64_t mapped) noexcept
{
    if (limit == UINT64_MAX) {
        return UINT64_MAX;
    }
    return limit - std::min(limit, mapped);
}

}  // namespace kelvane::platform
