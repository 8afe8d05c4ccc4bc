// The memory limits' room from the system's texts: kB fields, cgroup v2 and v1 files as text, nested cgroups.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <vector>

#include "platform/memory_sources.h"
#include "platform/platform.h"

namespace kelvane::platform {
namespace {

// The largest 64-bit value stands for "no limit known", so a real room always compares below it
// when the smaller of two is wanted.
constexpr std::uint64_t none = UINT64_MAX;

// Reads the file anew on every call, so the VmSize in it is that of the moment. When the file
// cannot be opened the result is empty, which the callers below turn into a failed check: an exit
// code of 2, or a measurement of 0.
std::optional<std::string> read_status()
{
    std::ifstream file("/proc/self/status");
    if (!file.is_open()) {
        return std::nullopt;
    }
    std::ostringstream text;
    // The stream is copied to its end instead of being sized first, since files under /proc report
    // a size of 0.
    text << file.rdbuf();
    return std::move(text).str();
}

// A field counts only as a whole line of name, colon, blanks, unsigned number and "kB"; its value
// is then turned into bytes. 12 kB gives 12 * 1024 = 12288.
TEST(memory_sources_test, kib_fields)
{
    const std::string meminfo = "MemTotal:       16314512 kB\nMemFree:         1000000 kB\n"
                                "MemAvailable:    8000000 kB\nBuffers:          1 kB\n";
    // An empty bytes means that the parse must fail. The two largest numbers sit on either side of
    // the overflow: 18014398509481984 is 2^54, and times 1024 that is 2^64, one more than 64 bits
    // hold, while one kB less gives 2^64 - 1024 and fits.
    const struct {
        const char* name;
        std::string text;
        std::string field;
        std::optional<std::uint64_t> bytes;
    } rows[] = {
        {"meminfo's spaces", meminfo, "MemAvailable", 8000000ull * 1024},
        {"status's tab", "Name:\tkelvane\nVmPeak:\t  9000 kB\nVmSize:\t  8000 kB\n", "VmSize", 8000ull * 1024},
        {"last line without its line feed", "VmSize:\t 12 kB", "VmSize", 12ull * 1024},
        {"a field whose name is longer is not it", "VmSizeX:\t1 kB\nVmSize:\t2 kB\n", "VmSize", 2048},
        {"missing", meminfo, "VmSize", std::nullopt},
        {"no number", "MemAvailable:  kB\n", "MemAvailable", std::nullopt},
        {"no unit", "MemAvailable:  100\n", "MemAvailable", std::nullopt},
        {"another unit", "MemAvailable:  100 MB\n", "MemAvailable", std::nullopt},
        {"a sign", "MemAvailable:  -100 kB\n", "MemAvailable", std::nullopt},
        {"bytes past 64 bits", "MemAvailable: 18014398509481984 kB\n", "MemAvailable", std::nullopt},
        {"the largest that fits", "MemAvailable: 18014398509481983 kB\n", "MemAvailable",
         18014398509481983ull * 1024},
        {"empty text", "", "MemAvailable", std::nullopt},
    };
    for (const auto& row : rows) {
        // No row expects 7, so a 7 left after the call shows that a failed parse did not touch its
        // output.
        std::uint64_t bytes = 7;
        const bool found = parse_kib_field(row.text, row.field, bytes);
        EXPECT_EQ(found, row.bytes.has_value()) << row.name;
        EXPECT_EQ(bytes, row.bytes.value_or(7)) << row.name << ": written only on success";
    }
    // The field holds 8000000 kB, of which 4000000 kB may be used; the result is in bytes.
    EXPECT_EQ(mem_available_room(meminfo), 4000000ull * 1024) << "half of MemAvailable";
    EXPECT_EQ(mem_available_room("MemTotal: 1 kB\n"), none) << "no MemAvailable: no limit known";
}

// Each text read for both hierarchies.
TEST(memory_sources_test, cgroup_paths)
{
    using path = std::optional<std::string>;
    // Lines have the form id:controllers:path. v2 takes the line that starts with "0::", v1 the
    // one whose comma-separated controllers include exactly "memory", so "nomemory" and "memory2"
    // do not match. In both, a path must start with a slash and have no empty, "." or ".." part;
    // "/" alone is accepted as the root.
    const struct {
        const char* name;
        std::string text;
        path v2;
        path v1;
    } rows[] = {
        {"unified alone", "0::/user.slice/user-0.slice/session-1.scope\n",
         "/user.slice/user-0.slice/session-1.scope", std::nullopt},
        {"the root", "0::/\n", "/", std::nullopt},
        {"hybrid: each hierarchy its own line", "12:memory:/docker/abc\n1:name=systemd:/x\n0::/docker/def\n",
         "/docker/def", "/docker/abc"},
        {"v1 alone", "12:memory:/docker/abc\n1:name=systemd:/x\n", std::nullopt, "/docker/abc"},
        {"v1, memory beside other controllers", "4:cpuset:/a\n3:cpu,memory,pids:/b/c\n", std::nullopt, "/b/c"},
        {"v1, a controller whose name holds memory", "4:nomemory:/a\n3:memory2:/b\n", std::nullopt, std::nullopt},
        {"v1, no memory hierarchy", "4:cpuset:/a\n1:name=systemd:/x\n", std::nullopt, std::nullopt},
        {"v1 root", "9:memory:/\n", std::nullopt, "/"},
        {"outside the namespace", "0::/../../user.slice\n3:memory:/../x\n", std::nullopt, std::nullopt},
        {"a dot part", "0::/a/./b\n3:memory:/a/./b\n", std::nullopt, std::nullopt},
        {"an empty part", "0::/a//b\n3:memory:/a//b\n", std::nullopt, std::nullopt},
        {"relative", "0::a/b\n3:memory:a/b\n", std::nullopt, std::nullopt},
        {"empty path", "0::\n3:memory:\n", std::nullopt, std::nullopt},
        {"a line without its fields", "0:\nmemory\n", std::nullopt, std::nullopt},
        {"empty text", "", std::nullopt, std::nullopt},
    };
    for (const auto& row : rows) {
        // The first entry spells out std::pair so that the list's element type can be deduced; the
        // second, in bare braces, converts to that type. An empty expectation means that this
        // version finds nothing in the text.
        for (const auto& [version, expected] : {std::pair{cgroup_version::v2, row.v2}, {cgroup_version::v1, row.v1}}) {
            const char* const hierarchy = version == cgroup_version::v2 ? "v2" : "v1";
            // Every accepted path starts with a slash, so this word cannot be mistaken for a
            // result. It must still be there after a failed parse.
            std::string found = "unchanged";
            EXPECT_EQ(parse_cgroup_path(row.text, version, found), expected.has_value())
                << row.name << ", " << hierarchy;
            EXPECT_EQ(found, expected.value_or("unchanged")) << row.name << ", " << hierarchy;
        }
    }
}

// The texts are mountinfo lines: the mount point is the fifth field, and after the lone "-" come
// the type, the source and the hierarchy's own options. The point is given back with a slash
// added, so that a relative name such as "a/memory.max" can be put straight after it.
TEST(memory_sources_test, cgroup_mounts)
{
    using mount = std::optional<std::string>;
    // v2 is told by the type "cgroup2" alone. v1 needs the type "cgroup" and also the whole word
    // "memory" among the last options, because each v1 hierarchy is a mount of its own; the word
    // as the source, or as part of a longer option, does not count. A point with an escape such as
    // \040 is refused, not decoded, and so is a line cut before the fields that are needed.
    const struct {
        const char* name;
        std::string text;
        mount v2;
        mount v1;
    } rows[] = {
        {"unified", "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
                    "36 25 0:31 / /sys/fs/cgroup rw,nosuid,nodev shared:9 - cgroup2 cgroup2 rw,nsdelegate\n",
         "/sys/fs/cgroup/", std::nullopt},
        {"hybrid", "32 23 0:29 / /sys/fs/cgroup rw,relatime - tmpfs tmpfs rw,mode=755\n"
                   "33 32 0:30 / /sys/fs/cgroup/memory rw,relatime - cgroup cgroup rw,memory\n"
                   "40 32 0:37 / /sys/fs/cgroup/unified rw,relatime - cgroup2 cgroup2 rw\n",
         "/sys/fs/cgroup/unified/", "/sys/fs/cgroup/memory/"},
        {"v1 alone, memory after another hierarchy",
         "30 25 0:26 / /sys/fs/cgroup/systemd rw shared:9 - cgroup cgroup rw,xattr,name=systemd\n"
         "31 25 0:27 / /sys/fs/cgroup/cpu,cpuacct rw shared:10 - cgroup cgroup rw,cpu,cpuacct\n"
         "33 25 0:29 / /sys/fs/cgroup/memory rw,nosuid shared:12 - cgroup cgroup rw,memory\n",
         std::nullopt, "/sys/fs/cgroup/memory/"},
        {"v1, memory among the options", "33 25 0:29 / /cg rw - cgroup none rw,nosuid,memory,cpuset\n",
         std::nullopt, "/cg/"},
        {"v1, an option whose name holds memory", "33 25 0:29 / /cg rw - cgroup cgroup rw,memory_recursiveprot\n",
         std::nullopt, std::nullopt},
        {"v1, a source named memory", "33 25 0:29 / /cg rw - cgroup memory rw,cpuset\n", std::nullopt,
         std::nullopt},
        {"a type that starts alike", "40 32 0:37 / /x rw - cgroup2fs none rw\n"
                                     "41 32 0:38 / /y rw - cgroupfs none rw,memory\n",
         std::nullopt, std::nullopt},
        {"a point with an escape", "40 32 0:37 / /my\\040cgroup rw - cgroup2 cgroup2 rw\n"
                                   "41 32 0:38 / /my\\040memory rw - cgroup cgroup rw,memory\n",
         std::nullopt, std::nullopt},
        {"a cut line", "40 32 0:37 /", std::nullopt, std::nullopt},
        {"a v1 line cut after its type", "33 25 0:29 / /cg rw - cgroup cgroup", std::nullopt, std::nullopt},
        {"empty", "", std::nullopt, std::nullopt},
    };
    for (const auto& row : rows) {
        for (const auto& [version, expected] : {std::pair{cgroup_version::v2, row.v2}, {cgroup_version::v1, row.v1}}) {
            const char* const hierarchy = version == cgroup_version::v2 ? "v2" : "v1";
            // Mount points found start with a slash, so this text shows an output that was left
            // alone.
            std::string found = "unchanged";
            EXPECT_EQ(parse_cgroup_mount(row.text, version, found), expected.has_value())
                << row.name << ", " << hierarchy;
            EXPECT_EQ(found, expected.value_or("unchanged")) << row.name << ", " << hierarchy;
        }
    }
}

// The room is the limit less what is held, and held is the usage less the file pages that can be
// reclaimed. Both subtractions stop at 0. A missing or unreadable limit or usage gives none, while
// a missing stat only means that nothing counts as reclaimable.
TEST(memory_sources_test, one_cgroup)
{
    constexpr cgroup_version v2 = cgroup_version::v2;
    constexpr cgroup_version v1 = cgroup_version::v1;
    // The file lists add up to 200 + 400 = 600, which is file's 900 without the 300 of shmem.
    // Taking file itself would count shmem as reclaimable and give too much room. The rows hold
    // only views of this text and of v1_stat, so both must outlive the table.
    const std::string stat = "anon 1000\nfile 900\nkernel 50\nshmem 300\nactive_anon 600\ninactive_anon 400\n"
                             "active_file 200\ninactive_file 400\nunevictable 0\n";
    // v1's own lists count this cgroup alone; its total_ lists count its descendants too, as its usage does.
    const std::string v1_stat = "cache 900\nrss 1000\nshmem 300\nactive_file 20\ninactive_file 40\n"
                                "hierarchical_memory_limit 10000\ntotal_cache 900\ntotal_active_file 200\n"
                                "total_inactive_file 400\n";
    using text = std::optional<std::string_view>;
    // With limit 10000, usage 2000 and 600 reclaimable, 1400 is held and 8600 is left. Reclaimable
    // pages beyond the usage make held 0, not negative, so the room is at most the limit. In v1 a
    // limit of 2^62 = 4611686018427387904 or more means none; one less is a real limit, and with 3
    // in use leaves 4611686018427387900. v2 has no such threshold, since it writes "max".
    const struct {
        const char* name;
        cgroup_version version;
        text limit;
        text usage;
        text stat;
        std::uint64_t room;
    } rows[] = {
        {"the file pages of the LRU lists are reclaimable, shmem is not", v2, "10000\n", "2000\n", stat,
         10000 - (2000 - 600)},
        {"no stat: all of current is held", v2, "10000\n", "2000\n", std::nullopt, 8000},
        {"a stat without the file lists", v2, "10000\n", "2000\n", "anon 1000\nfile 900\n", 8000},
        {"one list alone", v2, "10000\n", "2000\n", "inactive_file 500\n", 8500},
        {"v1's lists are not v2's", v2, "10000\n", "2000\n", "total_active_file 600\n", 8000},
        {"\"max\": no limit", v2, "max\n", "2000\n", stat, none},
        {"no memory.max (the root)", v2, std::nullopt, "2000\n", stat, none},
        {"no memory.current", v2, "10000\n", std::nullopt, stat, none},
        {"a limit that is no number", v2, "ten\n", "2000\n", stat, none},
        {"a usage that is no number", v2, "10000\n", "2 kB\n", stat, none},
        {"over the limit", v2, "1000\n", "5000\n", std::nullopt, 0},
        {"more reclaimable than current", v2, "1000\n", "100\n", stat, 1000},
        {"limit 0", v2, "0\n", "0\n", std::nullopt, 0},
        {"no line feed", v2, "4096", "1024", std::nullopt, 3072},
        {"lists that overflow together", v2, "1000\n", "800\n",
         "active_file 18446744073709551615\ninactive_file 18446744073709551615\n", 1000},
        {"a v2 limit as large as v1's none is a limit", v2, "9223372036854771712\n", "2000\n", std::nullopt,
         9223372036854771712ull - 2000},

        {"v1: the total_ file lists are reclaimable", v1, "10000\n", "2000\n", v1_stat, 10000 - (2000 - 600)},
        {"v1: no stat", v1, "10000\n", "2000\n", std::nullopt, 8000},
        {"v1: the cgroup's own lists alone do not count", v1, "10000\n", "2000\n",
         "active_file 200\ninactive_file 400\n", 8000},
        {"v1: none, with 4 KiB pages", v1, "9223372036854771712\n", "2000\n", v1_stat, none},
        {"v1: none, with 64 KiB pages", v1, "9223372036854710272\n", "2000\n", v1_stat, none},
        {"v1: the smallest that is none", v1, "4611686018427387904\n", "0\n", std::nullopt, none},
        {"v1: the largest that is a limit", v1, "4611686018427387903\n", "3\n", std::nullopt,
         4611686018427387900ull},
        {"v1: a limit of 1 GiB", v1, "1073741824\n", "536870912\n", v1_stat, 536870912 + 600},
        {"v1: over the limit", v1, "1000\n", "5000\n", std::nullopt, 0},
        {"v1: a limit that is no number", v1, "-1\n", "2000\n", std::nullopt, none},
        {"v1: a usage that is no number", v1, "10000\n", "", std::nullopt, none},
        {"v1: no memory.limit_in_bytes", v1, std::nullopt, "2000\n", v1_stat, none},
        {"v1: no memory.usage_in_bytes", v1, "10000\n", std::nullopt, v1_stat, none},
        {"v1: \"max\" is no number there either", v1, "max\n", "2000\n", std::nullopt, none},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(cgroup_room(row.version, row.limit, row.usage, row.stat), row.room) << row.name;
    }
}

// A cgroup tree given as files by name, relative to the hierarchy's mount.
std::uint64_t tree_room(const std::string& path, const std::map<std::string, std::string>& files,
                        cgroup_version version = cgroup_version::v2)
{
    // Keeps the names in the order they are asked for, so that the end of the walk can be checked
    // as well as its result.
    std::vector<std::string> asked;
    // The callback stands in for the file system: a name that the map lacks gives an empty
    // optional, as a file that is not there would.
    const std::uint64_t room =
        cgroup_tree_room(version, path, [&](const std::string& name) -> std::optional<std::string> {
            asked.push_back(name);
            const auto file = files.find(name);
            // One arm names the optional type explicitly, because nullopt and a plain string have
            // no common type for the conditional.
            return file == files.end() ? std::nullopt : std::optional<std::string>(file->second);
        });
    // A name without a folder belongs to the root, so the walk must go from the cgroup upwards and
    // ask for the root's stat last. This holds even where the root has no limit: leaving a level
    // early on a missing limit file would fail here.
    EXPECT_EQ(asked.back(), "memory.stat") << path << ": the walk ends at the root";
    return room;
}

TEST(memory_sources_test, nested_cgroups)
{
    // Worked out level by level: c leaves 5000 - 1000 = 4000, b has no limit, a leaves 10000 -
    // (9000 - 1000) = 2000, and the root has none. The smallest room on the way up is the result,
    // so for /a/b/c it is 2000.
    const std::map<std::string, std::string> tree = {
        // The root has no memory.max, as on the host.
        {"memory.current", "900000\n"},
        {"memory.stat", "active_file 1\n"},
        {"a/memory.max", "10000\n"},
        {"a/memory.current", "9000\n"},
        {"a/memory.stat", "inactive_file 1000\n"},
        {"a/b/memory.max", "max\n"},
        {"a/b/memory.current", "100\n"},
        {"a/b/c/memory.max", "5000\n"},
        {"a/b/c/memory.current", "1000\n"},
    };
    EXPECT_EQ(tree_room("/a/b/c", tree), 2000u) << "an ancestor's limit that leaves less wins";
    EXPECT_EQ(tree_room("/a/b", tree), 2000u) << "\"max\" in the cgroup itself, the parent's limit stands";
    EXPECT_EQ(tree_room("/a", tree), 2000u);
    EXPECT_EQ(tree_room("/", tree), none) << "the root alone has no limit";
    EXPECT_EQ(tree_room("/x/y", tree), none) << "missing files: no limit";
    // Of the names v1 asks for, only memory.stat is in this tree, and a stat without a limit and a
    // usage gives no room.
    EXPECT_EQ(tree_room("/a/b/c", tree, cgroup_version::v1), none) << "v1 reads files of its own";

    // A copy in which a leaves 1000000 - 8000 = 992000, so that the 4000 of c is now the smaller.
    auto roomy_parent = tree;
    roomy_parent["a/memory.max"] = "1000000\n";
    EXPECT_EQ(tree_room("/a/b/c", roomy_parent), 4000u) << "the cgroup's own limit wins";

    // In a cgroup namespace the process sees its own cgroup as "/", and its limit as the mount's own files.
    const std::map<std::string, std::string> container = {{"memory.max", "4096\n"}, {"memory.current", "1024\n"}};
    // 4096 - 1024 = 3072; there is no memory.stat, so all of the usage is held.
    EXPECT_EQ(tree_room("/", container), 3072u);
    // The folder inner has no files and so sets no limit, but the walk goes on to the root and
    // finds the same 3072 there.
    EXPECT_EQ(tree_room("/inner", container), 3072u);
}

// v1's memory hierarchy: its root shows its "none" as every cgroup without a limit does.
TEST(memory_sources_test, nested_v1_cgroups)
{
    constexpr cgroup_version v1 = cgroup_version::v1;
    // This is 2^63 - 4096, far above the 2^62 from which a v1 number counts as no limit.
    const std::string none_text = "9223372036854771712\n";
    // For abc, the total_ lists make 50000000 of the 100000000 bytes in use reclaimable, so
    // 50000000 are held under the limit of 536870912. The active_file of 7 must not be added. Had
    // inner's v2 files been read, its room would be 1 - 0 = 1 and would win over the ancestor's.
    const std::map<std::string, std::string> tree = {
        {"memory.limit_in_bytes", none_text},
        {"memory.usage_in_bytes", "900000\n"},
        {"memory.stat", "total_active_file 1\n"},
        {"docker/memory.limit_in_bytes", none_text},
        {"docker/memory.usage_in_bytes", "800000\n"},
        {"docker/abc/memory.limit_in_bytes", "536870912\n"},
        {"docker/abc/memory.usage_in_bytes", "100000000\n"},
        {"docker/abc/memory.stat", "active_file 7\ntotal_active_file 30000000\ntotal_inactive_file 20000000\n"},
        {"docker/abc/inner/memory.limit_in_bytes", none_text},
        {"docker/abc/inner/memory.usage_in_bytes", "1000\n"},
        // v2's names beside them are not read.
        {"docker/abc/inner/memory.max", "1\n"},
        {"docker/abc/inner/memory.current", "0\n"},
    };
    EXPECT_EQ(tree_room("/docker/abc", tree, v1), 536870912u - 50000000u) << "the container's limit";
    EXPECT_EQ(tree_room("/docker/abc/inner", tree, v1), 536870912u - 50000000u)
        << "no limit in the cgroup itself, the ancestor's stands";
    EXPECT_EQ(tree_room("/docker", tree, v1), none) << "\"none\" all the way up";
    EXPECT_EQ(tree_room("/", tree, v1), none);

    // Without a cgroup namespace, v1's mount inside a container has the container's cgroup as its root: the
    // path's own folders are not there, and the root's files are the container's.
    const std::map<std::string, std::string> container = {{"memory.limit_in_bytes", "4096\n"},
                                                          {"memory.usage_in_bytes", "1024\n"}};
    // Neither docker/abc nor docker has files here, so both levels are passed over and the root
    // alone gives 4096 - 1024.
    EXPECT_EQ(tree_room("/docker/abc", container, v1), 3072u);
}

// The room is the limit less what is mapped, held at 0 because an unsigned 1000 - 5000 would wrap
// to a huge room. No limit stays none and is not lowered by the 123 mapped.
TEST(memory_sources_test, address_space)
{
    EXPECT_EQ(address_room(none, 123), none) << "no limit";
    EXPECT_EQ(address_room(1000, 300), 700u);
    EXPECT_EQ(address_room(1000, 1000), 0u);
    EXPECT_EQ(address_room(1000, 5000), 0u) << "mapped past the limit (a limit lowered after the mappings)";
}

// An address-space limit set on the process shows as its room: the limit less what is mapped. In a child, so
// that the limit stays there.
// In the child: sets RLIMIT_AS to what is mapped now and 1 GiB more, then reads the room; 0 when it is that GiB
// less what the reading itself mapped.
int check_address_limit()
{
    std::uint64_t mapped = 0;
    const std::optional<std::string> status = read_status();
    // Each step has its own exit code, so a failed run tells where it stopped: 2 when VmSize could
    // not be read, 3 when the limit could not be set, 1 when the room is out of range.
    if (!status || !parse_kib_field(*status, "VmSize", mapped)) {
        return 2;
    }
    constexpr std::uint64_t headroom = std::uint64_t{1} << 30;
    // The first value is the soft limit, the one the kernel enforces. It is counted from what is
    // mapped already, because RLIMIT_AS covers the whole address space and not just new mappings.
    const rlimit limit{mapped + headroom, RLIM_INFINITY};
    if (setrlimit(RLIMIT_AS, &limit) != 0) {
        return 3;
    }
    // This must come after setrlimit, since it is the new limit that has to show in the room.
    const memory_room room = available_room();
    // The room must be above 1 GiB - 64 MiB = 1006632960 bytes and at most 1 GiB. The slack is for
    // what was mapped between the first reading and this one; a room of more than 1 GiB would mean
    // that mapped memory was left out.
    return room.address_space <= headroom && room.address_space > headroom - (std::uint64_t{64} << 20) ? 0 : 1;
}

TEST(memory_sources_test, the_address_space_limit_of_the_process)
{
    // EXPECT_EXIT runs the statement in a child process. std::_Exit ends that child at once with
    // the check's result as its code, without running exit handlers or static destructors there.
    EXPECT_EXIT(std::_Exit(check_address_limit()), ::testing::ExitedWithCode(0), "");
}

// What a worker really reserves, with the allocator set up as the tool sets it: a thread of the large stack
// that allocates (small blocks from the arena, a large one mapped) adds its stack and guard page to VmSize, and
// no arena of its own, so that worker_address_bytes is what it takes. In a child, set up as the binary is.
struct measured_worker {
    // VmSize in bytes as read inside the thread. It stays 0 when the reading fails, which
    // measure_worker_reservation then reports as 0.
    std::uint64_t mapped_inside = 0;
};

// Runs on the new thread. The reading has to be taken here, while the thread's stack is still
// mapped and its three blocks are still allocated.
void allocate_and_measure(void* argument)
{
    void* small = std::malloc(100);
    void* medium = std::malloc(5000);
    // Above the 128 KiB from which glibc's malloc by default gives a block a mapping of its own,
    // so this path is measured along with the arena's.
    void* large = std::malloc(200000);
    std::uint64_t mapped = 0;
    const std::optional<std::string> status = read_status();
    if (status && parse_kib_field(*status, "VmSize", mapped)) {
        static_cast<measured_worker*>(argument)->mapped_inside = mapped;
    }
    // Freed only after the reading; an earlier free would give the large block's mapping back and
    // leave it out of the figure.
    std::free(small);
    std::free(medium);
    std::free(large);
}

// How far VmSize rises while one thread of stack bytes allocates, with the arenas that prepare_process and then
// allow_arenas(arenas) leave; 0 when it cannot be told.
std::uint64_t measure_worker_reservation(std::size_t stack, std::size_t arenas)
{
    // Both calls change the allocator for the whole process, so this function belongs in a child.
    // They come before the first reading, so that anything they map themselves is not counted as
    // the worker's.
    prepare_process();
    allow_arenas(arenas);
    std::uint64_t before = 0;
    const std::optional<std::string> status = read_status();
    if (!status || !parse_kib_field(*status, "VmSize", before)) {
        return 0;
    }
    // The thread writes into this local through a pointer, so it must be joined before the value
    // is read and before this function returns.
    measured_worker measured;
    std::uintptr_t handle = 0;
    std::string error;
    // A thread that does not start gives 0, which is below any stack size and so fails the lower
    // bound in both checks.
    if (!start_thread(stack, allocate_and_measure, &measured, handle, error)) {
        return 0;
    }
    join_thread(handle);
    // The comparison keeps the unsigned difference from wrapping when the inner reading failed and
    // is still 0.
    return measured.mapped_inside > before ? measured.mapped_inside - before : 0;
}

// The large block's own mapping, and what the main arena may grow by for the small ones.
constexpr std::uint64_t allocated = std::uint64_t{1} << 20;

// With one arena allowed, the worker has to share the main one. VmSize must rise by at least the
// 256 MiB stack, which shows that the stack was really reserved, and by no more than
// worker_address_bytes plus the 1 MiB allowed for the blocks.
int check_worker_reservation()
{
    constexpr std::size_t stack = std::size_t{256} << 20;
    const std::uint64_t added = measure_worker_reservation(stack, 1);
    return added >= stack && added <= worker_address_bytes(stack) + allocated ? 0 : 1;
}

// With arenas allowed, the thread's own arena is within what the plan counts for one.
int check_arena_reservation()
{
    // The small stack keeps the arena a large part of the total. The lower bound asks for the
    // stack alone, so only the upper bound, which adds arena_address_bytes_each, speaks about the
    // arena.
    constexpr std::size_t stack = std::size_t{4} << 20;
    const std::uint64_t added = measure_worker_reservation(stack, 4);
    return added >= stack && added <= worker_address_bytes(stack) + arena_address_bytes_each() + allocated ? 0 : 1;
}

// Checks the formula first and then the real process. The figure must be above the stack, to have
// room for the guard page, but by 1 MiB at most, so an arena of more than 64 MiB cannot be hidden
// in it.
TEST(memory_sources_test, a_worker_reserves_its_stack_and_guard_page_and_no_arena_of_its_own)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // GTEST_SKIP returns from the test, so under these sanitizers nothing below it runs.
    GTEST_SKIP() << "the sanitizers' allocator maps its own regions";
#endif
    constexpr std::size_t stack = std::size_t{256} << 20;
    EXPECT_GT(worker_address_bytes(stack), std::uint64_t{stack});
    EXPECT_LE(worker_address_bytes(stack), std::uint64_t{stack} + (std::uint64_t{1} << 20));
    // The child keeps the allocator settings away from the other tests in this process.
    EXPECT_EXIT(std::_Exit(check_worker_reservation()), ::testing::ExitedWithCode(0), "");
}

// The counterpart of the test above: with four arenas allowed the thread may get its own, and the
// stack's figure and the arena's together must cover the rise in VmSize.
TEST(memory_sources_test, a_worker_with_an_arena_of_its_own_reserves_no_more_than_the_plan_counts)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' allocator maps its own regions";
#endif
    // On 64-bit systems glibc reserves address space for a thread's arena in heaps of 64 MiB, so a
    // plan that counted less for each would fall short.
    EXPECT_GT(arena_address_bytes_each(), std::uint64_t{64} << 20);
    EXPECT_EXIT(std::_Exit(check_arena_reservation()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace kelvane::platform
