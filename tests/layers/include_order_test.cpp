// The layer order of the project's folders, and the check that every include of every source file keeps to it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/fixtures/scratch_folder.h"

namespace kelvane {
namespace {

namespace fs = std::filesystem;

// The folders, lowest layer first. A file may include files of its own folder and of folders of a lower rank;
// folders of equal rank are siblings and include nothing of each other. Every library target puts the project
// root on the include path (for "archive/x.h" style includes), so only this order keeps includes downward.
struct layer {
    std::string_view folder;
    int rank;
};
constexpr layer layer_order[] = {
    {"platform", 0},   // system services; nothing of the project below it
    {"text", 1},       // the text conversions and the locale choice
    {"core", 2},       // the types every layer shares: outcome, storage gate, memory stream, little-endian reads
    {"archive", 3},
    {"audio", 4},      // reads its entries through core/memory_stream.h and core/little_endian.h
    {"musiclist", 4},
    {"driver", 5},     // the entry point and the run, over the whole product
    // Outside the product, which includes none of them: free to include all of it.
    {"tools", 6},      // fixture writers and benchmark programs
    {"fuzz", 7},
    {"tests", 7},
};

std::optional<int> rank_of(std::string_view folder)
{
    for (const layer& l : layer_order) {
        if (l.folder == folder) {
            return l.rank;
        }
    }
    return std::nullopt;
}

bool is_source(const fs::path& path)
{
    static const std::string_view extensions[] = {".h", ".hpp", ".hh", ".c", ".cc", ".cpp", ".cxx", ".inl", ".ipp"};
    const std::string extension = path.extension().string();
    return std::find(std::begin(extensions), std::end(extensions), extension) != std::end(extensions);
}

// A build tree inside the source tree (build/, build-sanitize/, ...) holds generated sources, none of ours.
bool is_build_tree(const fs::path& folder)
{
    return fs::exists(folder / "CMakeCache.txt") || fs::exists(folder / "CMakeFiles");
}

// The project folder of an existing file, or nothing for a file outside the project.
std::optional<std::string> folder_of(const fs::path& root, const fs::path& file)
{
    const fs::path relative = file.lexically_normal().lexically_relative(root);
    if (relative.empty() || *relative.begin() == "..") {
        return std::nullopt;
    }
    // A file at the root itself has no folder and so no place in the order: "" is never a layer.
    return std::distance(relative.begin(), relative.end()) > 1 ? relative.begin()->string() : std::string();
}

// The project file an include names, resolved as the compiler does: the quoted form first beside the including
// file, then (both forms) from the project root. Nothing when the project has no such file: a system or library
// header.
std::optional<fs::path> resolve_include(const fs::path& root, const fs::path& file, bool quoted,
                                        const std::string& name)
{
    if (quoted) {
        const fs::path beside = file.parent_path() / name;
        if (fs::is_regular_file(beside)) {
            return beside;
        }
    }
    const fs::path from_root = root / name;
    if (fs::is_regular_file(from_root)) {
        return from_root;
    }
    return std::nullopt;
}

// Why an include from one folder into another breaks the order; empty when it keeps to it.
std::string breach(const std::string& from, const std::string& to)
{
    if (from == to) {
        return {};
    }
    const std::optional<int> to_rank = rank_of(to);
    if (!to_rank) {
        return to + "/ has no place in the layer order";
    }
    const int from_rank = *rank_of(from);
    if (*to_rank > from_rank) {
        return to + "/ lies above " + from + "/";
    }
    if (*to_rank == from_rank) {
        return to + "/ is a sibling of " + from + "/ (sideways)";
    }
    return {};
}

// Inside driver/, the outputs and the report know nothing of the conversion or of each other: the conversion uses
// them, never the other way round.
struct sub_layer_rule {
    std::string_view from;  // files under this folder
    std::string_view to;    // include nothing under this one
};
constexpr sub_layer_rule sub_layer_rules[] = {
    {"driver/outputs/", "driver/conversion/"},
    {"driver/outputs/", "driver/report/"},
    {"driver/report/", "driver/conversion/"},
    {"driver/report/", "driver/outputs/"},
};

// The conversion's rules, the setup header's reader and the decoder's costs are values with no threads: these
// files reach no thread header, directly or through the project's headers they include.
constexpr std::string_view pure_files[] = {
    "driver/conversion/plan.h",         "driver/conversion/plan.cpp",
    "driver/conversion/commit_rules.h", "driver/conversion/commit_rules.cpp",
    "driver/conversion/piece_schedule.h", "driver/conversion/piece_schedule.cpp",
    "driver/conversion/track.h",
    "audio/vorbis_setup.h",             "audio/vorbis_setup.cpp",
    "audio/decoder_cost.h",             "audio/decoder_cost.cpp",
};
constexpr std::string_view thread_headers[] = {"mutex", "thread", "condition_variable", "atomic", "future",
                                               "latch", "semaphore", "shared_mutex", "stop_token"};

struct scan_result {
    std::vector<std::string> files;     // every source file read, relative to the root
    std::vector<std::string> findings;  // "FILE:LINE: ..." for each include out of order
};

// The include of one line: true with the opening mark ('"' or '<') and the name when the line is one. Read by
// hand rather than by std::regex, whose g++ 12 headers warn under the sanitizer build's optimiser.
bool parse_include(std::string_view line, char& opener, std::string& name)
{
    const auto skip_space = [&line](std::size_t at) {
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) {
            ++at;
        }
        return at;
    };
    std::size_t at = skip_space(0);
    if (at >= line.size() || line[at] != '#') {
        return false;
    }
    at = skip_space(at + 1);
    constexpr std::string_view keyword = "include";
    if (line.substr(at, keyword.size()) != keyword) {
        return false;
    }
    at = skip_space(at + keyword.size());
    if (at >= line.size() || (line[at] != '"' && line[at] != '<')) {
        return false;
    }
    const char open = line[at];
    const std::size_t end = line.find(open == '"' ? '"' : '>', at + 1);
    if (end == std::string_view::npos || end == at + 1) {
        return false;
    }
    opener = open;
    name = std::string(line.substr(at + 1, end - at - 1));
    return true;
}

void scan_file(const fs::path& root, const fs::path& file, const std::string& folder, scan_result& result)
{
    const std::string shown = file.lexically_relative(root).generic_string();
    result.files.push_back(shown);
    std::ifstream in(file);
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        char opener = 0;
        std::string name;
        if (!parse_include(line, opener, name)) {
            continue;
        }
        const std::optional<fs::path> target = resolve_include(root, file, opener == '"', name);
        if (!target) {
            continue;
        }
        const std::optional<std::string> target_folder = folder_of(root, *target);
        if (!target_folder) {
            continue;
        }
        std::string why = breach(folder, *target_folder);
        const std::string target_shown = target->lexically_normal().lexically_relative(root).generic_string();
        for (const sub_layer_rule& rule : sub_layer_rules) {
            if (why.empty() && shown.starts_with(rule.from) && target_shown.starts_with(rule.to)) {
                why = std::string(rule.to) + " lies above " + std::string(rule.from);
            }
        }
        if (!why.empty()) {
            result.findings.push_back(shown + ":" + std::to_string(number) + ": includes " + opener + name +
                                      (opener == '"' ? '"' : '>') + ", but " + why);
        }
    }
}

// Whether file reaches a thread header, through the project's own headers too; visited keeps each file once.
bool reaches_thread_header(const fs::path& root, const fs::path& file, std::vector<fs::path>& visited)
{
    const fs::path normal = file.lexically_normal();
    if (std::find(visited.begin(), visited.end(), normal) != visited.end()) {
        return false;
    }
    visited.push_back(normal);
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        char opener = 0;
        std::string name;
        if (!parse_include(line, opener, name)) {
            continue;
        }
        if (opener == '<' &&
            std::find(std::begin(thread_headers), std::end(thread_headers), name) != std::end(thread_headers)) {
            return true;
        }
        const std::optional<fs::path> target = resolve_include(root, file, opener == '"', name);
        if (target && reaches_thread_header(root, *target, visited)) {
            return true;
        }
    }
    return false;
}

// Reads every source file under the root's folders, build trees and hidden folders left out.
scan_result scan_tree(const fs::path& root)
{
    scan_result result;
    std::vector<fs::path> folders;
    for (const fs::directory_entry& entry : fs::directory_iterator(root)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_directory() && name.front() != '.' && !is_build_tree(entry.path())) {
            folders.push_back(entry.path());
        }
    }
    std::sort(folders.begin(), folders.end());
    for (const fs::path& folder : folders) {
        const std::string name = folder.filename().string();
        std::vector<fs::path> files;
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
            if (entry.is_regular_file() && is_source(entry.path())) {
                files.push_back(entry.path());
            }
        }
        std::sort(files.begin(), files.end());
        if (!files.empty() && !rank_of(name)) {
            result.findings.push_back(files.front().lexically_relative(root).generic_string() + ":1: " + name +
                                      "/ holds sources but has no place in the layer order");
            continue;
        }
        for (const fs::path& file : files) {
            scan_file(root, file, name, result);
        }
    }
    return result;
}

void write_source(const fs::path& root, const std::string& name, const std::string& text)
{
    fs::create_directories((root / name).parent_path());
    std::ofstream(root / name) << text;
}

TEST(include_order_test, the_project_keeps_every_include_downward)
{
    const scan_result result = scan_tree(KELVANE_SOURCE_ROOT);
    // The walk must have reached the product: an empty walk would pass anything.
    for (const char* known : {"text/text_conversion.cpp", "core/memory_stream.cpp", "archive/entry_catalogue.cpp",
                              "driver/run.cpp", "driver/conversion/plan.cpp", "driver/outputs/music_file.cpp"}) {
        EXPECT_NE(std::find(result.files.begin(), result.files.end(), known), result.files.end()) << known;
    }
    for (const std::string& finding : result.findings) {
        ADD_FAILURE() << finding;
    }
    for (const std::string_view pure : pure_files) {
        const fs::path file = fs::path(KELVANE_SOURCE_ROOT) / pure;
        ASSERT_TRUE(fs::is_regular_file(file)) << pure;
        std::vector<fs::path> visited;
        EXPECT_FALSE(reaches_thread_header(KELVANE_SOURCE_ROOT, file, visited)) << pure << " reaches a thread header";
    }
}

TEST(include_order_test, includes_against_the_order_are_named_by_file_and_line)
{
    const fixtures::scratch_folder scratch;
    const fs::path root = scratch.path();
    write_source(root, "platform/p.h", "");
    write_source(root, "text/t.h", "#include \"platform/p.h\"\n#include \"archive/a.h\"\n");
    write_source(root, "archive/a.h", "#include <string>\n#include \"text/t.h\"\n");
    write_source(root, "archive/a.cpp",
                 "#include \"a.h\"\n"                // its own folder, beside the file
                 "#include \"../driver/d.h\"\n"      // upward through a relative path
                 "  #  include <driver/d.h>\n"       // upward in the angle form
                 "#include \"archive/missing.h\"\n"  // no such file: not the project's
                 "// #include \"driver/d.h\"\n");
    write_source(root, "audio/c.cpp", "#include \"archive/a.h\"\n#include \"musiclist/m.h\"\n");
    write_source(root, "musiclist/m.h", "#include \"archive/a.h\"\n#include \"audio/c.h\"\n");
    write_source(root, "audio/c.h", "");
    write_source(root, "driver/d.h", "#include \"audio/c.h\"\n#include \"musiclist/m.h\"\n#include \"tests/s.h\"\n");
    write_source(root, "tools/f.h", "#include \"driver/d.h\"\n#include \"fuzz/z.h\"\n");
    write_source(root, "tests/s.h", "#include \"tools/f.h\"\n#include \"driver/d.h\"\n#include \"fuzz/z.h\"\n");
    write_source(root, "fuzz/z.h", "#include \"tools/f.h\"\n");
    write_source(root, "driver/conversion/c.h", "#include \"driver/outputs/o.h\"\n#include \"driver/report/r.h\"\n");
    write_source(root, "driver/outputs/o.h", "#include \"driver/conversion/c.h\"\n");
    write_source(root, "driver/report/r.h", "#include \"driver/outputs/o.h\"\n#include \"driver/d.h\"\n");
    write_source(root, "docs/example.cpp", "#include \"driver/d.h\"\n");
    write_source(root, "build/CMakeCache.txt", "");
    write_source(root, "build/generated.cpp", "#include \"tests/s.h\"\n");
    write_source(root, ".hidden/x.cpp", "#include \"tests/s.h\"\n");

    const std::vector<std::string> expected = {
        "archive/a.cpp:2: includes \"../driver/d.h\", but driver/ lies above archive/",
        "archive/a.cpp:3: includes <driver/d.h>, but driver/ lies above archive/",
        "audio/c.cpp:2: includes \"musiclist/m.h\", but musiclist/ is a sibling of audio/ (sideways)",
        "docs/example.cpp:1: docs/ holds sources but has no place in the layer order",
        "driver/d.h:3: includes \"tests/s.h\", but tests/ lies above driver/",
        "driver/outputs/o.h:1: includes \"driver/conversion/c.h\", but driver/conversion/ lies above driver/outputs/",
        "driver/report/r.h:1: includes \"driver/outputs/o.h\", but driver/outputs/ lies above driver/report/",
        "musiclist/m.h:2: includes \"audio/c.h\", but audio/ is a sibling of musiclist/ (sideways)",
        "tests/s.h:3: includes \"fuzz/z.h\", but fuzz/ is a sibling of tests/ (sideways)",
        "text/t.h:2: includes \"archive/a.h\", but archive/ lies above text/",
        "tools/f.h:2: includes \"fuzz/z.h\", but fuzz/ lies above tools/",
    };
    scan_result result = scan_tree(root);
    std::sort(result.findings.begin(), result.findings.end());
    EXPECT_EQ(result.findings, expected);
}

}  // namespace
}  // namespace kelvane
