// The conversion at several worker counts: every game gives the same status, console bytes and files whatever
// the number of decoding threads, damaged tracks, refused storage, a failing sink and refused threads included.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <ostream>
#include <signal.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "archive/archive_reader.h"
#include "archive/entry_catalogue.h"
#include "driver/conversion/convert_tracks.h"
#include "driver/outputs/index_file.h"
#include "driver/outputs/output_writer.h"
#include "driver/run.h"
#include "platform/platform.h"
#include "text/text_conversion.h"
#include "tests/support/child_process.h"
#include "tests/support/filling_writer.h"
#include "tests/support/reference_decode.h"
#include "tests/support/run_binary.h"
#include "tools/fixtures/archive_writer.h"
#include "tools/fixtures/music_list_writer.h"
#include "tools/fixtures/ogg_surgery.h"
#include "tools/fixtures/riff_writer.h"
#include "tools/fixtures/scratch_folder.h"
#include "tools/fixtures/vorbis_encoder.h"

namespace kelvane {
namespace {

using fixtures::encode_tone;
using fixtures::fixture_entry;

// A refused size that stands for every size of its use.
constexpr std::size_t any_size = SIZE_MAX;

// Refuses every request of one use and one size (or any_size), as a shortage would that hits one track's storage.
class refusing_gate : public storage_gate {
public:
    refusing_gate(storage_use use, std::size_t bytes) : use_(use), bytes_(bytes) {}
    bool admit(storage_use use, std::size_t bytes) const noexcept override
    {
        return use != use_ || (bytes != bytes_ && bytes_ != any_size);
    }

private:
    storage_use use_;
    std::size_t bytes_;
};

// Starts the first threads the system's way and refuses every later one with the given error text.
class limited_starter : public thread_starter {
public:
    explicit limited_starter(int allowed) : allowed_(allowed) {}
    bool start(large_stack_thread& thread, std::function<void()> work, std::string& error) const override
    {
        if (started_.fetch_add(1) >= allowed_) {
            error = "Resource temporarily unavailable";
            return false;
        }
        return system_thread_starter().start(thread, std::move(work), error);
    }

private:
    int allowed_;
    mutable std::atomic<int> started_{0};
};

// A game and what its conversion must give.
struct game {
    std::vector<fixture_entry> archive_b;
    std::string music_list = "filename,title\n";
    std::vector<std::string> converted;  // .ogg entries whose PCM fills music.dat, in index order
    int status = 0;
    bool whole_music = true;             // false when music.dat may go on into a track (a failing sink)
    std::string message;                 // standard error
    std::optional<std::pair<storage_use, std::size_t>> refused;
    std::optional<std::pair<storage_use, std::size_t>> refused_when_split;  // at split_frames, when it differs
    std::uint64_t end_limit = music_data_limit;
    std::optional<rlim_t> file_size_limit;
    std::optional<std::size_t> index_room;  // the bytes the index's file system takes before it is full
    std::optional<std::pair<std::size_t, int>> music_room;  // music.dat's file system: its blocks, its error
    int threads_allowed = -1;            // -1: every thread starts
    bool held_completions = false;       // each finished task waits for the coordinator to wait
    std::optional<std::pair<allocation_site, int>> failing_allocation;  // the Nth allocation there fails
};

using test_support::filling_index_writer;

// A file system of room blocks of 4 KiB that holds music.dat alone: a write takes the blocks it touches that are
// not held yet, as many as are free, and then fails as a full disk's does; a cut gives back the blocks past the
// new end. Written ahead, a track holds blocks that the tracks before it then lack.
class filling_music_writer final : public output_writer {
public:
    filling_music_writer(std::size_t room_blocks, int error) : room_(room_blocks), error_(error) {}
    platform::transfer_result write_at(int descriptor, const void* bytes, std::size_t count,
                                       std::uint64_t offset) const override
    {
        std::uint64_t end = offset;
        {
            const std::lock_guard lock(mutex_);
            while (end < offset + count) {
                const std::uint64_t block = end / block_bytes;
                if (held_.count(block) == 0) {
                    if (held_.size() == room_) {
                        break;
                    }
                    held_.insert(block);
                }
                end = std::min<std::uint64_t>((block + 1) * block_bytes, offset + count);
            }
        }
        if (end == offset) {
            return {0, true, error_};
        }
        return output_writer::write_at(descriptor, bytes, static_cast<std::size_t>(end - offset), offset);
    }
    platform::file_status truncate(int descriptor, std::uint64_t length) const override
    {
        {
            const std::lock_guard lock(mutex_);
            held_.erase(held_.lower_bound((length + block_bytes - 1) / block_bytes), held_.end());
        }
        return output_writer::truncate(descriptor, length);
    }

private:
    static constexpr std::uint64_t block_bytes = 4096;
    std::size_t room_;
    int error_;
    mutable std::mutex mutex_;  // guards the blocks held
    mutable std::set<std::uint64_t> held_;
};

// Lets one finished task through each time the coordinator has nothing else to do, so that every completion
// reaches a coordinator that has carried out all it could before it: the order that a slow worker gives.
class one_completion_per_wait : public conversion_seam {
public:
    void task_finished(std::size_t /*track*/) override
    {
        std::unique_lock lock(mutex_);
        turn_.wait(lock, [&] { return open_ || tickets_ != 0; });
        if (!open_) {
            --tickets_;
        }
    }
    void coordinator_waits() override
    {
        const std::lock_guard lock(mutex_);
        ++tickets_;
        turn_.notify_one();
    }
    void conversion_ends() override
    {
        const std::lock_guard lock(mutex_);
        open_ = true;
        turn_.notify_all();
    }

private:
    std::mutex mutex_;                // guards the tickets and the end
    std::condition_variable turn_;    // finished tasks wait for a ticket
    std::size_t tickets_ = 0;
    bool open_ = false;
};

// Throws std::bad_alloc at the Nth allocation of one site, as a shortage there would.
class failing_allocation : public conversion_seam {
public:
    failing_allocation(allocation_site site, int nth) : site_(site), nth_(nth) {}
    void allocating(allocation_site site) const override
    {
        if (site == site_ && ++reached_ == nth_) {
            throw std::bad_alloc();
        }
    }

private:
    allocation_site site_;
    int nth_;
    mutable std::atomic<int> reached_{0};
};

struct run_outcome {
    int status = -1;
    std::string out;
    std::string err;
    std::optional<std::string> music;
    std::optional<std::string> index;
    bool operator==(const run_outcome&) const = default;
};

std::optional<std::string> take_file(const std::string& path)
{
    if (access(path.c_str(), F_OK) != 0) {
        return std::nullopt;
    }
    std::string bytes = fixtures::read_file(path);
    std::remove(path.c_str());
    return bytes;
}

// A piece length that splits the fixture tracks of 10000 frames and more into several pieces, each shorter than the
// frames a joint compares, so that a joint's check spans pieces.
constexpr const char* split_frames = "3000";

// The whole run in a child process of its own, so that a file size limit and the worker count touch only it.
run_outcome run_with_workers(const std::string& folder, const std::string& jobs, const game& g,
                             const char* piece_frames = nullptr)
{
    const fixtures::scratch_folder console;
    const std::string out_path = console.file("out");
    const std::string err_path = console.file("err");
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out < 0 || err < 0 || dup2(out, STDOUT_FILENO) < 0 || dup2(err, STDERR_FILENO) < 0) {
            _exit(99);
        }
        setenv("KELVANE_JOBS", jobs.c_str(), 1);
        if (piece_frames != nullptr) {
            setenv("KELVANE_SEGMENT_FRAMES", piece_frames, 1);
        } else {
            unsetenv("KELVANE_SEGMENT_FRAMES");
        }
        std::optional<refusing_gate> gate;
        run_services services;
        const bool split = piece_frames != nullptr && std::string(piece_frames) == split_frames;
        if (const auto& refused = split && g.refused_when_split ? g.refused_when_split : g.refused) {
            services.gate = gate.emplace(refused->first, refused->second);
        }
        const limited_starter starter(g.threads_allowed);
        if (g.threads_allowed >= 0) {
            services.threads = starter;
        }
        run_options options;
        options.end_limit = g.end_limit;
        std::optional<filling_index_writer> writer;
        if (g.index_room) {
            services.writer = writer.emplace(*g.index_room);
        }
        std::optional<filling_music_writer> music_writer;
        if (g.music_room) {
            services.writer = music_writer.emplace(g.music_room->first, g.music_room->second);
        }
        one_completion_per_wait seam;
        if (g.held_completions) {
            services.seam = seam;
        }
        std::optional<failing_allocation> failing;
        if (g.failing_allocation) {
            services.seam = failing.emplace(g.failing_allocation->first, g.failing_allocation->second);
        }
        if (g.file_size_limit) {
            signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{*g.file_size_limit, *g.file_size_limit};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        const char* argv[] = {"kelvane", folder.c_str(), nullptr};
        const int status = run(2, argv, services, options);
        std::fflush(nullptr);
        _exit(status);
    }
    run_outcome outcome;
    const test_support::child_ending ended = test_support::wait_for_child(child);
    if (!ended.exited && ended.signal == 0) {
        ADD_FAILURE() << "the child process could not be run";
        return outcome;
    }
    outcome.status = ended.status;
    outcome.out = fixtures::read_file(out_path);
    outcome.err = fixtures::read_file(err_path);
    outcome.music = take_file(folder + "/music.dat");
    outcome.index = take_file(folder + "/titles_th105.txt");
    return outcome;
}

std::string key_of(const std::string& name)
{
    return name.substr(name.rfind('/') + 1, name.rfind('.') - name.rfind('/') - 1);
}

std::string bgm(int n, const char* extension = ".ogg")
{
    char name[32];
    std::snprintf(name, sizeof name, "data/bgm/t%03d%s", n, extension);
    return name;
}

// Tracks with titles for every .ogg entry, "T" and the key.
game titled(std::vector<fixture_entry> entries)
{
    game g;
    for (const fixture_entry& entry : entries) {
        if (entry.name.size() > 4 && entry.name.compare(entry.name.size() - 4, 4, ".ogg") == 0) {
            g.music_list += entry.name + ",T" + key_of(entry.name) + "\n";
        }
    }
    g.archive_b = std::move(entries);
    return g;
}

const std::string& entry_data(const game& g, const std::string& name)
{
    const fixture_entry* found = nullptr;
    for (const fixture_entry& entry : g.archive_b) {
        if (entry.name == name) {
            found = &entry;  // a repeated name takes the later entry
        }
    }
    if (found == nullptr) {
        throw std::runtime_error("no entry " + name);
    }
    return found->data;
}

std::vector<std::string> index_titles(const std::string& index)
{
    std::vector<std::string> titles;
    std::size_t line_start = index.find("\r\n") + 2;  // past the header line
    while (line_start < index.size()) {
        const std::size_t line_end = index.find("\r\n", line_start);
        const std::string line = index.substr(line_start, line_end - line_start);
        titles.push_back(line.substr(27));  // three 8-digit fields and their commas
        line_start = line_end + 2;
    }
    return titles;
}

std::string stereo(std::int64_t frames, int serial) { return encode_tone(2, 44100, frames, serial); }

struct game_case {
    std::string name;
    std::function<game()> make;
};

void PrintTo(const game_case& c, std::ostream* os) { *os << c.name; }

std::vector<game_case> games()
{
    using fixtures::make_loop_entry;
    std::vector<game_case> table;
    table.emplace_back("failures_first_in_the_middle_and_last", [] {
        game g = titled({{bgm(0), fixtures::not_ogg_bytes()},
                         {bgm(1), stereo(30000, 1)},
                         {bgm(1, ".sfl"), make_loop_entry(1000, 20000)},
                         {bgm(2), fixtures::cut_inside_headers(stereo(20000, 2))},
                         {bgm(3), encode_tone(1, 22050, 20000, 3)},
                         {bgm(4), fixtures::chain_links(encode_tone(1, 44100, 20000, 4), stereo(10000, 5))},
                         {bgm(5), encode_tone(2, 48000, 25000, 6)},
                         {bgm(5, ".sfl"), make_loop_entry(0, 25000)},
                         {bgm(6), fixtures::drop_middle_page(stereo(40000, 7))}});
        g.converted = {bgm(1), bgm(3), bgm(5)};
        return g;
    });
    // libvorbis reads this setup header but never finishes setting up its decode (a lattice over no dimensions).
    table.emplace_back("a_setup_that_is_never_set_up_between_others", [] {
        const std::string endless =
            fixtures::encode_large_codebooks_stream(1u << 10, 1, fixtures::lattice_first::no_dimensions, 8000);
        game g = titled({{bgm(0), stereo(10000, 1)}, {bgm(1), endless}, {bgm(2), stereo(12000, 3)}});
        g.converted = {bgm(0), bgm(2)};
        return g;
    });
    table.emplace_back("a_track_of_no_samples_between_others", [] {
        game g = titled({{bgm(0), stereo(10000, 1)}, {bgm(1), stereo(0, 2)}, {bgm(2), stereo(12000, 3)}});
        g.converted = {bgm(0), bgm(1), bgm(2)};
        return g;
    });
    table.emplace_back("a_track_past_the_end_limit_fails_alone", [] {
        game g = titled({{bgm(0), stereo(10000, 1)}, {bgm(1), stereo(20000, 2)}, {bgm(2), stereo(5000, 3)}});
        g.end_limit = 10000 * 4 + 20000 * 4 - 1;
        g.converted = {bgm(0), bgm(2)};
        return g;
    });
    table.emplace_back("a_sink_that_fails_after_two_tracks", [] {
        game g = titled({{bgm(0), stereo(10000, 1)},
                         {bgm(1), stereo(10000, 2)},
                         {bgm(2), stereo(10000, 3)},
                         {bgm(3), stereo(10000, 4)}});
        g.file_size_limit = 2 * 40000 + 1000;
        g.converted = {bgm(0), bgm(1)};
        g.whole_music = false;
        g.status = 1;
        return g;
    });
    // The index's file system fills in the middle of the third line: the index keeps its first two lines whole,
    // music.dat exactly their PCM.
    table.emplace_back("an_index_that_fills_in_its_third_line", [] {
        game g = titled({{bgm(0), stereo(10000, 1)},
                         {bgm(1), stereo(10000, 2)},
                         {bgm(2), stereo(10000, 3)},
                         {bgm(3), stereo(10000, 4)}});
        const std::size_t line = std::string("00000000,00000000,00009c40,Tt000\r\n").size();
        g.index_room = index_header.size() + 2 + 2 * line + 10;
        g.converted = {bgm(0), bgm(1)};
        g.status = 1;
        return g;
    });
    // A full disk: whatever was written ahead, the tracks that fit whole at their true places one after another,
    // and music.dat exactly their PCM.
    const auto full_disk = [](std::size_t room_blocks, int error, std::size_t fitting) {
        game g = titled({{bgm(0), stereo(10000, 1)},
                         {bgm(1), stereo(12000, 2)},
                         {bgm(2), stereo(9000, 3)},
                         {bgm(3), stereo(15000, 4)},
                         {bgm(4), stereo(11000, 5)},
                         {bgm(5), stereo(8000, 6)}});
        g.music_room = {room_blocks, error};
        for (std::size_t n = 0; n < fitting; ++n) {
            g.converted.push_back(bgm(static_cast<int>(n)));
        }
        g.status = fitting == 6 ? 0 : 1;
        return g;
    };
    // The tracks end at 40000, 88000, 124000, 184000, 228000 and 260000 bytes: 10, 22, 31, 45, 56 and 64 blocks.
    table.emplace_back("a_full_disk_of_one_block", [=] { return full_disk(1, ENOSPC, 0); });
    table.emplace_back("a_full_disk_of_22_blocks", [=] { return full_disk(22, ENOSPC, 2); });
    table.emplace_back("a_full_disk_of_40_blocks", [=] { return full_disk(40, ENOSPC, 3); });
    table.emplace_back("a_quota_of_63_blocks", [=] { return full_disk(63, EDQUOT, 5); });
    table.emplace_back("a_disk_of_64_blocks_holds_every_track", [=] { return full_disk(64, ENOSPC, 6); });
    table.emplace_back("an_index_whose_header_does_not_fit", [] {
        game g = titled({{bgm(0), stereo(10000, 1)}, {bgm(1), stereo(10000, 2)}});
        g.index_room = 20;
        g.status = 1;
        return g;
    });
    table.emplace_back("loop_entries_good_and_garbage", [] {
        game g = titled({{bgm(0), stereo(10000, 1)},
                         {bgm(0, ".sfl"), make_loop_entry(100, 9000)},
                         {bgm(1), stereo(11000, 2)},
                         {bgm(1, ".sfl"), "RIFF garbage"},
                         {bgm(2), stereo(12000, 3)},
                         {bgm(2, ".sfl"), ""}});
        g.converted = {bgm(0), bgm(1), bgm(2)};
        return g;
    });
    table.emplace_back("a_key_repeated_takes_the_later_entry", [] {
        game g = titled({{bgm(0), stereo(10000, 1)}, {bgm(1), stereo(11000, 2)}, {bgm(1), stereo(13000, 3)}});
        g.music_list = "filename,title\n";
        g.converted = {bgm(0), bgm(1)};
        return g;
    });
    table.emplace_back("many_more_tracks_than_workers", [] {
        std::vector<fixture_entry> entries;
        for (int n = 0; n < 200; ++n) {
            entries.push_back({bgm(n), encode_tone(1, 8000, 100 + n, n + 1)});
        }
        game g = titled(std::move(entries));
        for (int n = 0; n < 200; ++n) {
            g.converted.push_back(bgm(n));
        }
        return g;
    });
    table.emplace_back("a_huge_claimed_length_beside_normal_tracks", [] {
        game g = titled({{bgm(0), stereo(10000, 1)},
                         {bgm(1), fixtures::set_last_granule(stereo(10000, 2), 0x1ffff000)},
                         {bgm(2), stereo(12000, 3)}});
        g.converted = {bgm(0), bgm(2)};
        return g;
    });
    table.emplace_back("pcm_storage_refused_for_one_track", [] {
        game g = titled({{bgm(0), stereo(10000, 1)}, {bgm(1), stereo(11000, 2)}, {bgm(2), stereo(12000, 3)}});
        g.refused = {storage_use::pcm, 11000 * 4};
        g.refused_when_split = {storage_use::pcm, 2000 * 4};  // the last piece of 11000 frames, and of no other
        g.converted = {bgm(0), bgm(2)};
        g.status = 1;
        return g;
    });
    table.emplace_back("entry_storage_refused_for_one_track", [] {
        game g = titled({{bgm(0), stereo(10000, 1)}, {bgm(1), stereo(11000, 2)}, {bgm(2), stereo(12000, 3)}});
        g.refused = {storage_use::entry, entry_data(g, bgm(1)).size()};
        g.converted = {bgm(0), bgm(2)};
        g.status = 1;
        return g;
    });
    table.emplace_back("loop_entry_storage_refused_leaves_its_track_out", [] {
        game g = titled({{bgm(0), stereo(10000, 1)},
                         {bgm(1), stereo(11000, 2)},
                         {bgm(1, ".sfl"), make_loop_entry(10, 20)},
                         {bgm(2), stereo(12000, 3)}});
        g.refused = {storage_use::entry, entry_data(g, bgm(1, ".sfl")).size()};
        g.converted = {bgm(0), bgm(2)};
        g.status = 1;
        return g;
    });
    table.emplace_back("music_list_storage_refused_leaves_the_titles_out", [] {
        game g = titled({{bgm(0), stereo(10000, 1)}, {bgm(1), stereo(11000, 2)}});
        g.refused = {storage_use::entry, g.music_list.size()};
        g.converted = {bgm(0), bgm(1)};
        g.status = 1;
        return g;
    });
    table.emplace_back("titles_storage_refused_leaves_the_titles_out", [] {
        game g = titled({{bgm(0), stereo(10000, 1)}, {bgm(1), stereo(11000, 2)}});
        g.refused = {storage_use::titles, any_size};
        g.converted = {bgm(0), bgm(1)};
        g.status = 1;
        return g;
    });
    table.emplace_back("no_decoding_thread_starts", [] {
        game g = titled({{bgm(0), stereo(10000, 1)}, {bgm(1), stereo(11000, 2)}});
        g.threads_allowed = 0;
        g.status = 1;
        g.message = "kelvane: no decoding thread could be started (a thread with a 4 MiB stack): "
                    "Resource temporarily unavailable\n";
        return g;
    });
    table.emplace_back("one_decoding_thread_starts", [] {
        game g = titled({{bgm(0), stereo(10000, 1)}, {bgm(1), stereo(11000, 2)}, {bgm(2), stereo(12000, 3)}});
        g.threads_allowed = 1;
        g.converted = {bgm(0), bgm(1), bgm(2)};
        return g;
    });
    return table;
}

class parallel_conversion_test : public ::testing::TestWithParam<game_case> {};

TEST_P(parallel_conversion_test, every_worker_count_gives_the_files_of_one_worker)
{
    const game g = GetParam().make();
    const fixtures::scratch_folder folder;
    fixtures::write_file(folder.file("th105a.dat"), fixtures::make_archive_a(g.music_list, header_scheme::twister));
    fixtures::write_file(folder.file("th105b.dat"), fixtures::make_archive(g.archive_b, header_scheme::stepped_key));

    const run_outcome one = run_with_workers(folder.path(), "1", g);
    EXPECT_EQ(one.status, g.status);
    EXPECT_EQ(one.out, "");
    EXPECT_EQ(one.err, g.message);
    if (g.threads_allowed == 0) {
        EXPECT_FALSE(one.music) << "no output file is opened";
        EXPECT_FALSE(one.index);
    } else {
        ASSERT_TRUE(one.music && one.index);
        std::vector<std::string> titles;
        std::string expected_music;
        const bool titles_refused =
            g.refused && (g.refused->first == storage_use::titles || g.refused->second == g.music_list.size());
        for (const std::string& name : g.converted) {
            titles.push_back((titles_refused || g.music_list.find(name) == std::string::npos ? "" : "T") +
                             key_of(name));
            expected_music += test_support::reference_decode(entry_data(g, name));
        }
        EXPECT_EQ(index_titles(*one.index), titles);
        EXPECT_TRUE(one.index->empty() || one.index->ends_with("\r\n")) << "the index ends with a whole line";
        if (g.whole_music) {
            EXPECT_TRUE(*one.music == expected_music) << "music.dat holds the converted tracks' PCM exactly";
        } else {
            EXPECT_TRUE(one.music->substr(0, expected_music.size()) == expected_music)
                << "music.dat starts with the converted tracks' PCM";
        }
    }

    for (const char* jobs : {"2", "3", "8", "32"}) {
        EXPECT_TRUE(run_with_workers(folder.path(), jobs, g) == one) << "KELVANE_JOBS=" << jobs;
    }
    // Split into pieces, the tracks give the same files at every worker count.
    for (const char* jobs : {"1", "2", "3", "8", "32"}) {
        EXPECT_TRUE(run_with_workers(folder.path(), jobs, g, split_frames) == one)
            << "KELVANE_JOBS=" << jobs << " KELVANE_SEGMENT_FRAMES=" << split_frames;
    }

    // The binary itself, at its default worker count, gives the same (and so does another build of it, when
    // the tests are given one), where nothing had to be put into the run from outside.
    const bool injected = g.refused || g.threads_allowed >= 0 || g.end_limit != music_data_limit ||
                          g.file_size_limit || g.index_room || g.music_room;
    if (!injected) {
        const auto binary = test_support::run_kelvane({folder.path()}, {"LC_ALL=C.UTF-8", "KELVANE_JOBS"});
        EXPECT_EQ(binary.status, one.status);
        EXPECT_EQ(binary.out + binary.err, one.out + one.err);
        EXPECT_TRUE(take_file(folder.file("music.dat")) == one.music);
        EXPECT_TRUE(take_file(folder.file("titles_th105.txt")) == one.index);
    }
}

INSTANTIATE_TEST_SUITE_P(games, parallel_conversion_test, ::testing::ValuesIn(games()),
                         [](const auto& game_case) { return game_case.param.name; });


// Damaged streams whose pages keep right checksums, on tracks with long stretches of exact silence (where a
// joint's check compares zeros with zeros): split into pieces at any worker count, a game gives the files of the
// whole decode, which a piece length longer than every track gives.
TEST(damaged_split_test, every_damage_gives_the_files_of_the_whole_decode)
{
    using fixtures::frame_span;
    const auto silent_track = [](int serial) {
        return fixtures::encode_tone_with_silence(2, 44100, 30000, {{2000, 14000}, {17000, 29000}}, serial);
    };
    const std::string base = silent_track(1);
    const std::size_t middle = fixtures::list_pages(base).size() / 2;
    struct damage {
        const char* name;
        std::string bytes;
    };
    const std::vector<damage> damages = {
        {"lacing_moved", fixtures::move_lacing(base, middle, 0, 1, 6)},
        {"lacing_moved_back", fixtures::move_lacing(base, middle, 1, 0, 6)},
        {"granule_changed", fixtures::set_page_granule(base, middle, fixtures::list_pages(base)[middle].granule + 64)},
        {"bytes_zeroed", fixtures::zero_body_bytes(base, middle, 10, 40)},
        {"bytes_flipped", fixtures::flip_body_bytes(base, middle, 5, 3, 0x10)},
        {"page_dropped", fixtures::drop_page(base, middle, fixtures::page_numbers::kept)},
        {"page_dropped_renumbered", fixtures::drop_page(base, middle, fixtures::page_numbers::renumbered)},
        {"page_repeated", fixtures::repeat_page(base, middle)},
    };
    std::vector<fixture_entry> entries = {{bgm(0), silent_track(2)}};
    int n = 1;
    for (const damage& d : damages) {
        entries.push_back({bgm(n++), d.bytes});
        entries.push_back({bgm(n++), silent_track(n + 10)});
    }
    const game g = titled(std::move(entries));
    const fixtures::scratch_folder folder;
    fixtures::write_file(folder.file("th105a.dat"), fixtures::make_archive_a(g.music_list, header_scheme::twister));
    fixtures::write_file(folder.file("th105b.dat"), fixtures::make_archive(g.archive_b, header_scheme::stepped_key));

    const run_outcome whole = run_with_workers(folder.path(), "1", g, "1000000");
    ASSERT_EQ(whole.status, 0);
    for (const char* piece_frames : {"1000", "4096", split_frames}) {
        for (const char* jobs : {"1", "2", "3", "8", "32"}) {
            EXPECT_TRUE(run_with_workers(folder.path(), jobs, g, piece_frames) == whole)
                << "KELVANE_JOBS=" << jobs << " KELVANE_SEGMENT_FRAMES=" << piece_frames;
        }
    }
}


// Frames of 3, 5, 6 and 7 channels do not divide a worker's buffer: tracks a little shorter and longer than the
// buffer holds, and of several buffers, whole and split into pieces shorter and longer than the buffer, give
// the PCM of an independent decode at every worker count.
TEST(frame_size_test, frames_that_do_not_divide_the_buffer_convert_exactly)
{
    constexpr std::int64_t buffer_bytes = std::int64_t{512} << 10;
    std::vector<fixture_entry> entries;
    game g;
    int serial = 1;
    for (const int channels : {3, 5, 6, 7}) {
        const std::int64_t buffer_frames = buffer_bytes / (2 * channels);
        for (const std::int64_t frames : {buffer_frames - 1, buffer_frames + 1, 2 * buffer_frames + 5}) {
            entries.push_back({bgm(serial), encode_tone(channels, 44100, frames, serial)});
            g.converted.push_back(bgm(serial));
            ++serial;
        }
    }
    const std::vector<std::string> converted = g.converted;
    g = titled(std::move(entries));
    g.converted = converted;
    const fixtures::scratch_folder folder;
    fixtures::write_file(folder.file("th105a.dat"), fixtures::make_archive_a(g.music_list, header_scheme::twister));
    fixtures::write_file(folder.file("th105b.dat"), fixtures::make_archive(g.archive_b, header_scheme::stepped_key));

    std::string expected_music;
    for (const std::string& name : g.converted) {
        expected_music += test_support::reference_decode(entry_data(g, name));
    }
    const run_outcome whole = run_with_workers(folder.path(), "1", g);
    EXPECT_EQ(whole.status, 0);
    ASSERT_TRUE(whole.music && whole.index);
    EXPECT_EQ(index_titles(*whole.index).size(), g.converted.size()) << "every track has its line";
    EXPECT_TRUE(*whole.music == expected_music) << "music.dat holds every track's PCM exactly";
    for (const char* piece_frames : {static_cast<const char*>(nullptr), "3000", "100000"}) {
        for (const char* jobs : {"1", "2", "8"}) {
            EXPECT_TRUE(run_with_workers(folder.path(), jobs, g, piece_frames) == whole)
                << "KELVANE_JOBS=" << jobs << " KELVANE_SEGMENT_FRAMES=" << (piece_frames ? piece_frames : "unset");
        }
    }
}

// A failed allocation at each point of the conversion that takes storage: a joint's tail on a worker, the slot
// and closure of a task, the room to keep one more worker. None ends the process: the track it was for is left
// out as out of memory (status 1) with every other track intact, or the worker is simply not there.
TEST(allocation_failure_test, a_failed_allocation_leaves_its_track_out_and_every_other_intact)
{
    // The first track is split into pieces at 3000 frames; the others are one piece each.
    game g = titled({{bgm(0), stereo(30000, 1)}, {bgm(1), stereo(2000, 2)}, {bgm(2), stereo(2500, 3)}});
    const fixtures::scratch_folder folder;
    fixtures::write_file(folder.file("th105a.dat"), fixtures::make_archive_a(g.music_list, header_scheme::twister));
    fixtures::write_file(folder.file("th105b.dat"), fixtures::make_archive(g.archive_b, header_scheme::stepped_key));
    const std::string all_music = test_support::reference_decode(entry_data(g, bgm(0))) +
                                  test_support::reference_decode(entry_data(g, bgm(1))) +
                                  test_support::reference_decode(entry_data(g, bgm(2)));
    const std::string later_music =
        test_support::reference_decode(entry_data(g, bgm(1))) + test_support::reference_decode(entry_data(g, bgm(2)));
    const std::vector<std::string> later_titles = {"T" + key_of(bgm(1)), "T" + key_of(bgm(2))};
    const struct {
        const char* name;
        allocation_site site;
        int nth;
        std::vector<const char*> jobs;
        int status;
        bool first_left_out;
    } rows[] = {
        {"the first joint's tail", allocation_site::joint_tail, 1, {"1", "2", "8"}, 1, true},
        {"the first task's slot (its open)", allocation_site::completion_slot, 1, {"1", "2", "8"}, 1, true},
        {"the first piece's slot", allocation_site::completion_slot, 2, {"1"}, 1, true},
        {"a second worker's room", allocation_site::worker_record, 2, {"2", "8"}, 0, false},
    };
    for (const auto& row : rows) {
        g.failing_allocation = {row.site, row.nth};
        for (const char* jobs : row.jobs) {
            const run_outcome outcome = run_with_workers(folder.path(), jobs, g, split_frames);
            EXPECT_EQ(outcome.status, row.status) << row.name << ", KELVANE_JOBS=" << jobs;
            EXPECT_EQ(outcome.out + outcome.err, "") << row.name << ", KELVANE_JOBS=" << jobs;
            ASSERT_TRUE(outcome.music && outcome.index) << row.name << ", KELVANE_JOBS=" << jobs;
            EXPECT_TRUE(*outcome.music == (row.first_left_out ? later_music : all_music))
                << row.name << ", KELVANE_JOBS=" << jobs;
            std::vector<std::string> titles = later_titles;
            if (!row.first_left_out) {
                titles.insert(titles.begin(), "T" + key_of(bgm(0)));
            }
            EXPECT_EQ(index_titles(*outcome.index), titles) << row.name << ", KELVANE_JOBS=" << jobs;
        }
    }
    // Without room to keep its first worker, the run has no decoding thread and says so, before any file.
    g.failing_allocation = {allocation_site::worker_record, 1};
    const run_outcome none = run_with_workers(folder.path(), "4", g, split_frames);
    EXPECT_EQ(none.status, 1);
    EXPECT_FALSE(none.music);
    EXPECT_NE(none.err.find("no decoding thread could be started"), std::string::npos) << none.err;
}

// What a seam in the child tells the test through the pipe when the conversion ends (the run may end by a signal
// right after): one figure.
void tell_parent(int report, std::uint64_t figure)
{
    if (write(report, &figure, sizeof figure) != static_cast<ssize_t>(sizeof figure)) {
        _exit(98);
    }
}

// A run in a child process with seam and writer: how it ended (the signal, or the status + 256), its files, and
// what the seam told through the pipe.
struct seamed_run {
    int ended = -1;
    std::optional<std::string> music;
    std::optional<std::string> index;
    long long told = -1;  // the figure the seam told, or -1 when it told none
};

seamed_run run_seamed(const std::string& folder, const char* jobs, const char* piece_frames,
                        const std::function<void(int report, run_services& services)>& set_up)
{
    int report[2] = {-1, -1};
    EXPECT_EQ(pipe(report), 0);
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        close(report[0]);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        setenv("KELVANE_JOBS", jobs, 1);
        setenv("KELVANE_SEGMENT_FRAMES", piece_frames, 1);
        run_services services;
        set_up(report[1], services);
        const char* argv[] = {"kelvane", folder.c_str(), nullptr};
        _exit(run(2, argv, services));
    }
    close(report[1]);
    seamed_run ending;
    std::uint64_t told = 0;
    if (read(report[0], &told, sizeof told) == static_cast<ssize_t>(sizeof told)) {
        ending.told = static_cast<long long>(told);
    }
    close(report[0]);
    const test_support::child_ending end = test_support::wait_for_child(child);
    ending.ended = end.exited ? 256 + end.status : end.signal;
    ending.music = take_file(folder + "/music.dat");
    ending.index = take_file(folder + "/titles_th105.txt");
    return ending;
}

// Tells what the memory ledger still held when the conversion ended, through a pipe (the run may end by a signal
// right after), and raises SIGINT after the given number of commits (0: never).
class account_check final : public conversion_seam {
public:
    account_check(int report, std::size_t interrupt_after) : report_(report), interrupt_after_(interrupt_after) {}
    void track_committed(std::size_t /*track*/) override
    {
        if (++commits_ == interrupt_after_) {
            raise(SIGINT);
        }
    }
    void account_settled(std::uint64_t held_bytes) override
    {
        tell_parent(report_, held_bytes);
    }

private:
    int report_;
    std::size_t interrupt_after_;
    std::size_t commits_ = 0;
};

// run() in a child process with the check, KELVANE_JOBS as jobs, KELVANE_SEGMENT_FRAMES as piece_frames, and
// music.dat on a file system of room_blocks when given; the bytes on the ledger's account at its end, or none
// when the conversion never told.
std::optional<std::uint64_t> held_at_end(const std::string& folder, const char* jobs, const char* piece_frames,
                                         std::size_t interrupt_after, std::optional<std::size_t> room_blocks)
{
    std::optional<account_check> check;
    std::optional<filling_music_writer> writer;
    const seamed_run ending = run_seamed(folder, jobs, piece_frames, [&](int report, run_services& services) {
        services.seam = check.emplace(report, interrupt_after);
        if (room_blocks) {
            services.writer = writer.emplace(*room_blocks, ENOSPC);
        }
    });
    const bool told = ending.told >= 0;
    EXPECT_TRUE(ending.ended >= 256 || told) << "the run ended before the conversion did";
    std::remove((folder + "/music.dat").c_str());
    std::remove((folder + "/titles_th105.txt").c_str());
    return told ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(ending.told)) : std::nullopt;
}

// An interrupt while tracks are read ahead, pieces decode, tails wait for their joints and completions wait in the
// box, and a full disk that sends tracks to be written alone: every hold is given back before the ledger ends.
TEST(account_test, an_interrupt_and_a_full_disk_end_with_nothing_on_account)
{
    std::vector<fixture_entry> entries;
    for (int n = 0; n < 8; ++n) {
        entries.push_back({bgm(n), stereo(20000 + 1000 * n, n + 1)});
    }
    const game g = titled(std::move(entries));
    const fixtures::scratch_folder folder;
    fixtures::write_file(folder.file("th105a.dat"), fixtures::make_archive_a(g.music_list, header_scheme::twister));
    fixtures::write_file(folder.file("th105b.dat"), fixtures::make_archive(g.archive_b, header_scheme::stepped_key));
    const struct {
        const char* name;
        std::size_t interrupt_after;
        std::optional<std::size_t> room_blocks;
    } rows[] = {
        {"an interrupt after the first commit", 1, std::nullopt},
        {"an interrupt after the fourth commit", 4, std::nullopt},
        {"a full disk of 60 blocks", 0, 60},
        {"a full disk of one block", 0, 1},
        {"a whole run", 0, std::nullopt},
    };
    for (const auto& row : rows) {
        for (const char* piece_frames : {split_frames, "1000000"}) {
            for (const char* jobs : {"1", "2", "8"}) {
                EXPECT_EQ(held_at_end(folder.path(), jobs, piece_frames, row.interrupt_after, row.room_blocks),
                          std::optional<std::uint64_t>(0))
                    << row.name << ", KELVANE_JOBS=" << jobs << " KELVANE_SEGMENT_FRAMES=" << piece_frames;
            }
        }
    }
}

// Raises SIGINT once the given number of decode steps are written, counts the steps after it, and tells that count
// through a pipe when the conversion ends.
class interrupt_mid_decode final : public conversion_seam {
public:
    interrupt_mid_decode(int report, int steps) : report_(report), steps_(steps) {}
    void decode_stepped() const override
    {
        if (++stepped_ == steps_) {
            raise(SIGINT);
        }
    }
    void account_settled(std::uint64_t /*held_bytes*/) override
    {
        tell_parent(report_, static_cast<std::uint64_t>(std::max(0, stepped_.load() - steps_)));
    }

private:
    int report_;
    int steps_;
    mutable std::atomic<int> stepped_{0};
};

// Passes every write through, and raises SIGINT as music.dat is cut, before the cut itself.
class interrupting_cut final : public output_writer {
public:
    platform::file_status truncate(int descriptor, std::uint64_t length) const override
    {
        raise(SIGINT);
        return output_writer::truncate(descriptor, length);
    }
};

// Raises SIGINT after the first commit, and again as the conversion ends, just before music.dat is cut to the
// tracks listed; tells through a pipe that it came to the end.
class second_signal_at_the_end final : public conversion_seam {
public:
    second_signal_at_the_end(int report, bool again) : report_(report), again_(again) {}
    void track_committed(std::size_t /*track*/) override
    {
        if (++commits_ == 1) {
            raise(SIGINT);
        }
    }
    void conversion_ends() override
    {
        if (again_ && !ended_) {
            raise(SIGINT);
        }
        ended_ = true;
    }
    void account_settled(std::uint64_t /*held_bytes*/) override
    {
        tell_parent(report_, again_ ? 1 : 0);
    }

private:
    int report_;
    bool again_;
    std::size_t commits_ = 0;
    bool ended_ = false;
};

// A signal in the middle of a long track's whole decode: the decode drops its task at its next step instead of
// running to the end, the run writes nothing of it and ends by the signal. Through the seam, not by timing: the
// steps written after the signal are counted.
TEST(interrupt_test, a_whole_decode_is_dropped_at_its_next_step_after_a_signal)
{
    // Some 16 steps of the worker's buffer, decoded whole (the piece length is longer than the track).
    const game g = titled({{bgm(0), encode_tone(1, 8000, 4000000, 1)}});
    const fixtures::scratch_folder folder;
    fixtures::write_file(folder.file("th105a.dat"), fixtures::make_archive_a(g.music_list, header_scheme::twister));
    fixtures::write_file(folder.file("th105b.dat"), fixtures::make_archive(g.archive_b, header_scheme::stepped_key));
    for (const char* jobs : {"1", "4"}) {
        std::optional<interrupt_mid_decode> seam;
        const seamed_run ending = run_seamed(folder.path(), jobs, "100000000", [&](int report, run_services& s) {
            s.seam = seam.emplace(report, 3);
        });
        EXPECT_EQ(ending.ended, SIGINT) << "KELVANE_JOBS=" << jobs;
        EXPECT_EQ(ending.told, 0) << "KELVANE_JOBS=" << jobs << ": steps written after the signal";
        EXPECT_EQ(ending.music, std::optional<std::string>("")) << "KELVANE_JOBS=" << jobs;
        EXPECT_EQ(ending.index, std::optional<std::string>(std::string(index_header) + "\r\n"))
            << "KELVANE_JOBS=" << jobs;
    }
}

// Cuts archive B to length at the first decode step, under the decodes that read their entries from it, and
// tells through a pipe that it did.
class archive_cut_mid_decode final : public conversion_seam {
public:
    archive_cut_mid_decode(int report, std::string archive, off_t length)
        : report_(report), archive_(std::move(archive)), length_(length)
    {
    }
    void decode_stepped() const override
    {
        if (!cut_.exchange(true) && truncate(archive_.c_str(), length_) != 0) {
            _exit(97);
        }
    }
    void account_settled(std::uint64_t /*held_bytes*/) override
    {
        tell_parent(report_, cut_ ? 1 : 0);
    }

private:
    int report_;
    std::string archive_;
    off_t length_;
    mutable std::atomic<bool> cut_{false};
};

// The decodes read their entries from archive B: when the file loses an entry under its decode (cut through the
// seam at the decode's first step), the track fails as a failed read of the archive (status 1, nothing of it
// listed or left in music.dat), as when its entry could not be read at all.
TEST(archive_read_test, an_archive_cut_under_a_decode_fails_its_track_as_a_failed_read)
{
    const game g = titled({{bgm(0), encode_tone(1, 8000, 4000000, 1)}});
    const fixtures::scratch_folder folder;
    const std::string archive = fixtures::make_archive(g.archive_b, header_scheme::stepped_key);
    // The file keeps the entry's first bytes: the decode has read past them when the cut comes.
    const off_t kept = static_cast<off_t>(archive.size() - entry_data(g, bgm(0)).size() + 4096);
    fixtures::write_file(folder.file("th105a.dat"), fixtures::make_archive_a(g.music_list, header_scheme::twister));
    const std::string index_alone = std::string(index_header) + "\r\n";
    for (const char* jobs : {"1", "4"}) {
        fixtures::write_file(folder.file("th105b.dat"), archive);
        std::optional<archive_cut_mid_decode> seam;
        const seamed_run cut = run_seamed(folder.path(), jobs, "100000000", [&](int report, run_services& s) {
            s.seam = seam.emplace(report, folder.file("th105b.dat"), kept);
        });
        EXPECT_EQ(cut.told, 1) << "KELVANE_JOBS=" << jobs << ": the archive was cut under a decode";
        EXPECT_EQ(cut.ended, 256 + 1) << "KELVANE_JOBS=" << jobs;
        EXPECT_EQ(cut.music, std::optional<std::string>("")) << "KELVANE_JOBS=" << jobs;
        EXPECT_EQ(cut.index, std::optional<std::string>(index_alone)) << "KELVANE_JOBS=" << jobs;
    }
}

// A second signal as the conversion ends and while music.dat is cut to the tracks listed changes nothing: the cut
// finishes, and the files are those of one signal.
TEST(interrupt_test, a_second_signal_during_the_final_cut_changes_nothing)
{
    game g = titled({{bgm(0), stereo(10000, 1)}, {bgm(1), stereo(11000, 2)}, {bgm(2), stereo(12000, 3)}});
    const fixtures::scratch_folder folder;
    fixtures::write_file(folder.file("th105a.dat"), fixtures::make_archive_a(g.music_list, header_scheme::twister));
    fixtures::write_file(folder.file("th105b.dat"), fixtures::make_archive(g.archive_b, header_scheme::stepped_key));
    const std::string first = test_support::reference_decode(entry_data(g, bgm(0)));
    for (const char* jobs : {"1", "2", "8"}) {
        for (const bool second_signal : {false, true}) {
            std::optional<second_signal_at_the_end> seam;
            const interrupting_cut writer;
            const seamed_run ending = run_seamed(folder.path(), jobs, "3000", [&](int report, run_services& s) {
                s.seam = seam.emplace(report, second_signal);
                if (second_signal) {
                    s.writer = writer;
                }
            });
            const std::string shown = std::string("KELVANE_JOBS=") + jobs + (second_signal ? ", two signals" : "");
            EXPECT_EQ(ending.ended, SIGINT) << shown;
            EXPECT_EQ(ending.told, second_signal ? 1 : 0) << shown << ": the conversion came to its end";
            EXPECT_TRUE(ending.music == first) << shown << ": music.dat cut to the track listed";
            ASSERT_TRUE(ending.index) << shown;
            EXPECT_EQ(index_titles(*ending.index), std::vector<std::string>{"T" + key_of(bgm(0))}) << shown;
        }
    }
}

// The first track claims 300,000 frames more than it decodes, so every later track is predicted 1.2 MB past its
// true place; under a file-size limit 200 kB above the whole decode's music.dat each write there fails, and the
// track is decoded again at its true place. Whole or split, at every worker count, with the completions let through
// as they come or one at a time as the coordinator waits, and every run alike: the files of one worker.
TEST(redo_order_test, a_redo_after_a_failed_write_gives_the_files_of_one_worker_in_every_order)
{
    std::vector<fixture_entry> entries = {
        {bgm(0), fixtures::set_last_granule(stereo(40000, 1), 40000 + 300000)}};
    for (int n = 1; n <= 5; ++n) {
        entries.push_back({bgm(n), stereo(20000 + 3000 * n, n + 1)});
    }
    game g = titled(std::move(entries));
    std::string expected_music;
    for (int n = 1; n <= 5; ++n) {
        g.converted.push_back(bgm(n));
        expected_music += test_support::reference_decode(entry_data(g, bgm(n)));
    }
    g.file_size_limit = expected_music.size() + 200000;
    ASSERT_GT(std::uint64_t{4} * 340000, *g.file_size_limit) << "the predicted places lie past the limit";
    const fixtures::scratch_folder folder;
    fixtures::write_file(folder.file("th105a.dat"), fixtures::make_archive_a(g.music_list, header_scheme::twister));
    fixtures::write_file(folder.file("th105b.dat"), fixtures::make_archive(g.archive_b, header_scheme::stepped_key));

    const run_outcome one = run_with_workers(folder.path(), "1", g);
    EXPECT_EQ(one.status, 0);
    ASSERT_TRUE(one.music && one.index);
    EXPECT_TRUE(*one.music == expected_music) << "every later track at its true place";
    EXPECT_EQ(index_titles(*one.index).size(), 5u);
    for (const bool held : {false, true}) {
        game run = g;
        run.held_completions = held;
        for (const char* piece_frames : {static_cast<const char*>(nullptr), "1000"}) {
            for (const char* jobs : {"1", "2", "8"}) {
                for (int repeat = 0; repeat < 3; ++repeat) {
                    EXPECT_TRUE(run_with_workers(folder.path(), jobs, run, piece_frames) == one)
                        << "KELVANE_JOBS=" << jobs << " KELVANE_SEGMENT_FRAMES=" << (piece_frames ? piece_frames : "unset")
                        << (held ? ", completions held" : "") << ", run " << repeat;
                }
            }
        }
    }
}

// What a measured run gave: its status and digests of its files. The test process keeps no output, so that the
// memory a child inherits from it at the fork (which its peak counts) stays the same from run to run.
struct measured_outcome {
    int status = -1;
    std::size_t music_digest = 0;
    std::size_t music_bytes = 0;
    std::size_t index_digest = 0;
    bool operator==(const measured_outcome&) const = default;
};

measured_outcome measured_files(const std::string& folder, const test_support::child_ending& ended)
{
    measured_outcome outcome;
    outcome.status = ended.status;
    {
        const std::optional<std::string> music = take_file(folder + "/music.dat");
        outcome.music_digest = std::hash<std::string>()(music.value_or("(absent)"));
        outcome.music_bytes = music ? music->size() : 0;
    }
    outcome.index_digest = std::hash<std::string>()(take_file(folder + "/titles_th105.txt").value_or("(absent)"));
    return outcome;
}

// A field of /proc/self/status in KiB; 0 when it cannot be read.
long status_kib(const char* field)
{
    std::ifstream file("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(file, line)) {
        if (line.compare(0, prefix.size(), prefix) == 0) {
            return std::atol(line.c_str() + prefix.size());
        }
    }
    return 0;
}

// run() in a child process set up as the binary sets itself up, with the budget never more than budget_limit,
// KELVANE_JOBS as jobs and KELVANE_SEGMENT_FRAMES as piece_frames (unset when null). growth_kib is how far its
// resident memory rose above what it had at the fork (the test process's pages, which it shares), at its peak:
// its own VmHWM, which starts at the fork, less its VmRSS then.
measured_outcome run_budgeted(const std::string& folder, const char* jobs, const char* piece_frames,
                              std::uint64_t budget_limit, long& growth_kib)
{
    int report[2] = {-1, -1};
    EXPECT_EQ(pipe(report), 0);
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        const long start_kib = status_kib("VmRSS");
        platform::prepare_process();
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        setenv("KELVANE_JOBS", jobs, 1);
        if (piece_frames != nullptr) {
            setenv("KELVANE_SEGMENT_FRAMES", piece_frames, 1);
        } else {
            unsetenv("KELVANE_SEGMENT_FRAMES");
        }
        run_options options;
        options.budget_limit = budget_limit;
        const char* argv[] = {"kelvane", folder.c_str(), nullptr};
        const int status = run(2, argv, {}, options);
        const long growth = status_kib("VmHWM") - start_kib;
        if (write(report[1], &growth, sizeof growth) != static_cast<ssize_t>(sizeof growth)) {
            _exit(98);
        }
        _exit(status);
    }
    close(report[1]);
    growth_kib = -1;
    EXPECT_EQ(read(report[0], &growth_kib, sizeof growth_kib), static_cast<ssize_t>(sizeof growth_kib));
    close(report[0]);
    const test_support::child_ending ended = test_support::wait_for_child(child);
    EXPECT_TRUE(ended.exited || ended.signal != 0) << "the child process could not be waited for";
    return measured_files(folder, ended);
}

// Every worker's own memory (its buffer and its thread's) is on the budget's account beside the entries, the
// decoders and the tails: under a small budget the peak stays within the budget and a fixed amount (what the run
// itself takes beside them) at every worker count, 64 included, and the files are those of one worker.
TEST(worker_memory_test, the_workers_own_memory_stays_within_the_budget_at_every_worker_count)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' own allocator and shadow memory are not what the budget counts";
#endif
    std::vector<fixture_entry> entries;
    for (int n = 0; n < 32; ++n) {
        entries.push_back({bgm(n), stereo(140000 + 100 * n, n + 1)});
    }
    const game g = titled(std::move(entries));
    const fixtures::scratch_folder folder;
    fixtures::write_file(folder.file("th105a.dat"), fixtures::make_archive_a(g.music_list, header_scheme::twister));
    fixtures::write_file(folder.file("th105b.dat"), fixtures::make_archive(g.archive_b, header_scheme::stepped_key));

    constexpr std::uint64_t mib = std::uint64_t{1} << 20;
    constexpr long fixed_kib = 6 * 1024;  // the run's own: the music list, the catalogues, the coordinator
    const char* piece_frames = "131072";  // a full buffer for each first piece
    for (const std::uint64_t budget : {8 * mib, 32 * mib}) {
        long one_growth = 0;
        const measured_outcome one = run_budgeted(folder.path(), "1", piece_frames, budget, one_growth);
        EXPECT_EQ(one.status, 0);
        EXPECT_LE(one_growth, static_cast<long>(budget >> 10) + fixed_kib) << (budget >> 20) << " MiB, one worker";
        for (const char* jobs : {"15", "64"}) {
            long growth = 0;
            EXPECT_TRUE(run_budgeted(folder.path(), jobs, piece_frames, budget, growth) == one)
                << (budget >> 20) << " MiB, KELVANE_JOBS=" << jobs;
            EXPECT_LE(growth, static_cast<long>(budget >> 10) + fixed_kib)
                << (budget >> 20) << " MiB, KELVANE_JOBS=" << jobs;
        }
    }
}

// The music list's keys and titles are on the run's budget: a list whose records would take more than the budget
// is not kept, and the run goes on without its titles (each track titled by its name, status 1); under a budget
// that holds it, its titles. The tracks convert either way, at every worker count alike.
TEST(titles_budget_test, a_music_list_larger_than_the_budget_leaves_the_tracks_titled_by_their_names)
{
    game g = titled({{bgm(0), stereo(20000, 1)}, {bgm(1), stereo(9000, 2)}});
    std::string padding;
    char record[40];
    for (int n = 0; n < 50000; ++n) {
        std::snprintf(record, sizeof record, "data/bgm/pad%05d.ogg,P%05d\n", n, n);
        padding += record;
    }
    g.music_list += padding;
    const fixtures::scratch_folder folder;
    fixtures::write_file(folder.file("th105a.dat"), fixtures::make_archive_a(g.music_list, header_scheme::twister));
    fixtures::write_file(folder.file("th105b.dat"), fixtures::make_archive(g.archive_b, header_scheme::stepped_key));
    const std::string pcm0 = test_support::reference_decode(entry_data(g, bgm(0)));
    const std::string pcm1 = test_support::reference_decode(entry_data(g, bgm(1)));
    const auto index_with = [&](const std::string& title0, const std::string& title1) {
        char line[64];
        std::string index = std::string(index_header) + "\r\n";
        std::snprintf(line, sizeof line, "%08x,%08x,%08zx,", 0u, 0u, pcm0.size());
        index += line + title0 + "\r\n";
        std::snprintf(line, sizeof line, "%08zx,%08x,%08zx,", pcm0.size(), 0u, pcm1.size());
        index += line + title1 + "\r\n";
        return index;
    };
    const auto expected = [&](int status, const std::string& index) {
        measured_outcome outcome;
        outcome.status = status;
        outcome.music_digest = std::hash<std::string>()(pcm0 + pcm1);
        outcome.music_bytes = pcm0.size() + pcm1.size();
        outcome.index_digest = std::hash<std::string>()(index);
        return outcome;
    };
    constexpr std::uint64_t mib = std::uint64_t{1} << 20;
    const measured_outcome untitled = expected(1, index_with(key_of(bgm(0)), key_of(bgm(1))));
    const measured_outcome titled_index = expected(0, index_with("T" + key_of(bgm(0)), "T" + key_of(bgm(1))));
    for (const char* jobs : {"1", "4"}) {
        long growth = 0;
        EXPECT_TRUE(run_budgeted(folder.path(), jobs, nullptr, 8 * mib, growth) == untitled)
            << "8 MiB, KELVANE_JOBS=" << jobs;
        EXPECT_TRUE(run_budgeted(folder.path(), jobs, nullptr, 64 * mib, growth) == titled_index)
            << "64 MiB, KELVANE_JOBS=" << jobs;
    }
}

// Two tracks of 20 s split into pieces of 64 frames (longer ones: no track makes more than most_pieces): each joint's tail is let go as soon as its two sides are written, and the pieces are queued a few ahead,
// so the peak stays near the default's (one piece), with the same files. At one worker and at two, so that the
// default runs as many decoders at once as the pieces do.
TEST(piece_memory_test, tiny_pieces_hold_about_what_the_default_holds)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' own allocator and shadow memory are not what is measured";
#endif
    const game g = titled({{bgm(0), stereo(882000, 3)}, {bgm(1), stereo(882000, 4)}});
    const fixtures::scratch_folder folder;
    fixtures::write_file(folder.file("th105a.dat"), fixtures::make_archive_a(g.music_list, header_scheme::twister));
    fixtures::write_file(folder.file("th105b.dat"), fixtures::make_archive(g.archive_b, header_scheme::stepped_key));
    for (const char* jobs : {"1", "2"}) {
        long default_growth = 0;
        const measured_outcome whole = run_budgeted(folder.path(), jobs, nullptr, UINT64_MAX, default_growth);
        EXPECT_EQ(whole.status, 0);
        for (const char* piece_frames : {"64", "256", "3000"}) {
            long growth = 0;
            EXPECT_TRUE(run_budgeted(folder.path(), jobs, piece_frames, UINT64_MAX, growth) == whole)
                << "KELVANE_JOBS=" << jobs << " KELVANE_SEGMENT_FRAMES=" << piece_frames;
            EXPECT_LE(growth, default_growth + 8 * 1024)
                << "KELVANE_JOBS=" << jobs << " KELVANE_SEGMENT_FRAMES=" << piece_frames << ": " << growth
                << " KiB against " << default_growth << " KiB";
        }
    }
}

// Streams whose setup headers claim codebooks of millions of entries: a few kilobytes of archive that would take
// hundreds of megabytes a decoder. The decoders' memory is counted before the library allocates it, so at any
// worker count the run stays within its budget, and gives the files of one worker: wherever vorbisfile finds the
// headers, past a byte before the first page or in a later link of a chain.
TEST(decoder_memory_budget_test, large_codebooks_stay_within_the_budget_at_every_worker_count)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' own allocator and shadow memory are not what the budget counts";
#endif
    const std::string large = fixtures::encode_large_codebook_stream((1u << 22) - 1, 8000);
    const struct {
        const char* name;
        std::string track;
    } rows[] = {
        {"at the start", large},
        {"after one byte", std::string(1, '\0') + large},
        {"as the second link", fixtures::chain_links(encode_tone(1, 8000, 2000, 2), large)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<fixture_entry> entries;
        for (int n = 0; n < 4; ++n) {
            entries.push_back({bgm(n), row.track});
        }
        entries.push_back({bgm(4), stereo(10000, 9)});
        const game g = titled(std::move(entries));
        const fixtures::scratch_folder folder;
        fixtures::write_file(folder.file("th105a.dat"), fixtures::make_archive_a(g.music_list, header_scheme::twister));
        fixtures::write_file(folder.file("th105b.dat"),
                             fixtures::make_archive(g.archive_b, header_scheme::stepped_key));

        constexpr std::uint64_t budget = std::uint64_t{192} << 20;
        const auto run_measured = [&](const char* jobs, std::uint64_t limit, long& peak_kib) {
            std::fflush(nullptr);
            const pid_t child = fork();
            if (child == 0) {
                const int null = open("/dev/null", O_WRONLY);
                dup2(null, STDOUT_FILENO);
                dup2(null, STDERR_FILENO);
                setenv("KELVANE_JOBS", jobs, 1);
                run_options options;
                options.budget_limit = limit;
                const char* argv[] = {"kelvane", folder.path().c_str(), nullptr};
                _exit(run(2, argv, {}, options));
            }
            int wait_status = 0;
            rusage usage{};
            EXPECT_EQ(wait4(child, &wait_status, 0, &usage), child);
            peak_kib = usage.ru_maxrss;
            run_outcome outcome;
            outcome.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
            outcome.music = take_file(folder.file("music.dat"));
            outcome.index = take_file(folder.file("titles_th105.txt"));
            return outcome;
        };
        long one_peak = 0;
        const run_outcome one = run_measured("1", budget, one_peak);
        EXPECT_EQ(one.status, 0);
        for (const char* jobs : {"4", "8", "15"}) {
            long peak = 0;
            EXPECT_TRUE(run_measured(jobs, budget, peak) == one) << "KELVANE_JOBS=" << jobs;
            EXPECT_LE(peak, static_cast<long>((budget + (std::uint64_t{64} << 20)) >> 10)) << "KELVANE_JOBS=" << jobs;
        }
        // A budget that not one such decoder fits in leaves those tracks out as out of memory, at any count alike.
        long small_peak = 0;
        const run_outcome small = run_measured("1", std::uint64_t{32} << 20, small_peak);
        EXPECT_EQ(small.status, 1);
        ASSERT_TRUE(small.index);
        EXPECT_EQ(index_titles(*small.index), std::vector<std::string>{"T" + key_of(bgm(4))});
        long small_parallel_peak = 0;
        EXPECT_TRUE(run_measured("15", std::uint64_t{32} << 20, small_parallel_peak) == small);
    }
}

}  // namespace
}  // namespace kelvane
