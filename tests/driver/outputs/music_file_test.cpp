// music_file: positioned writes and reads, the move down within the file, the truncate, and failures that carry
// the system's reason.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <string>
#include <vector>
#include <sys/resource.h>
#include <sys/stat.h>

#include "driver/outputs/music_file.h"
#include "tools/fixtures/archive_writer.h"
#include "tools/fixtures/scratch_folder.h"

namespace kelvane {
namespace {

// Lowers this process's file size limit for its lifetime, with SIGXFSZ ignored, so that a write past the
// limit returns a short count and then fails with EFBIG, as a full disk would.
class file_size_limit {
public:
    explicit file_size_limit(rlim_t bytes)
    {
        // The checks are EXPECT because a fatal ASSERT returns from its function, which a
        // constructor does not allow.
        EXPECT_EQ(getrlimit(RLIMIT_FSIZE, &saved_), 0);
        // The default action of SIGXFSZ ends the process, so the signal is ignored before the
        // limit goes down.
        previous_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lowered = saved_;
        // Only the soft limit is lowered. An unprivileged process could not raise a lowered hard
        // limit again, and the destructor would fail to restore it.
        lowered.rlim_cur = bytes;
        EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &lowered), 0);
    }
    ~file_size_limit()
    {
        // The limit goes back before the handler, so the low limit is never in force with the
        // signal's old action.
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previous_handler_);
    }
    // A copy would restore the limit and the handler a second time, at the end of its own life.
    file_size_limit(const file_size_limit&) = delete;
    file_size_limit& operator=(const file_size_limit&) = delete;

private:
    rlimit saved_{};
    void (*previous_handler_)(int) = SIG_DFL;
};

TEST(music_file_test, positioned_writes_land_at_their_places_in_any_order_once_the_file_is_emptied)
{
    const fixtures::scratch_folder folder;
    const std::string path = folder.file("music.dat");
    fixtures::write_file(path, "old contents that are longer");
    music_file file;
    ASSERT_TRUE(file.open(path));
    EXPECT_EQ(fixtures::read_file(path), "old contents that are longer") << "the open keeps the bytes";
    ASSERT_TRUE(file.clear());
    EXPECT_EQ(fixtures::read_file(path), "");
    EXPECT_TRUE(file.write_at("defg", 4, 3));
    EXPECT_TRUE(file.write_at("abc", 3, 0));
    EXPECT_TRUE(file.write_at("", 0, 100)) << "nothing to write is no failure";
    EXPECT_TRUE(file.write_at("z", 1, 9)) << "past the end: the gap reads as zeros";
    char back[4] = {};
    EXPECT_TRUE(file.read_at(back, 4, 2));
    EXPECT_EQ(std::string(back, 4), "cdef");
    const platform::file_status short_read = file.read_at(back, 4, 8);
    EXPECT_FALSE(short_read) << "a read past the end is short";
    EXPECT_EQ(short_read.error, 0);
    file.close();
    EXPECT_FALSE(file.failed());
    EXPECT_EQ(fixtures::read_file(path), std::string("abcdefg\0\0z", 10));
}

// A track written after a track before it failed lies above its true place and moves down: the move reads each
// step before it writes it, so a source that overlaps its target arrives whole, at every buffer size.
TEST(music_file_test, a_move_down_carries_overlapping_bytes_whole_then_the_truncate_cuts_the_rest)
{
    const fixtures::scratch_folder folder;
    const std::string path = folder.file("music.dat");
    std::string track;
    for (int n = 0; n < 1000; ++n) {
        track.push_back(static_cast<char>('a' + n % 26));
    }
    struct row {
        std::uint64_t from;
        std::uint64_t to;
        std::size_t capacity;
    };
    const row rows[] = {{300, 0, 64}, {300, 0, 1000}, {10, 0, 7}, {1, 0, 3}, {2000, 100, 256}, {5, 5, 16}};
    for (const row& r : rows) {
        music_file file;
        ASSERT_TRUE(file.open(path));
        ASSERT_TRUE(file.write_at(track.data(), track.size(), r.from));
        std::vector<char> buffer(r.capacity);
        ASSERT_TRUE(file.move_down(r.from, r.to, track.size(), buffer.data(), buffer.size()));
        ASSERT_TRUE(file.truncate(r.to + track.size()));
        file.close();
        const std::string bytes = fixtures::read_file(path);
        ASSERT_EQ(bytes.size(), r.to + track.size()) << r.from << " to " << r.to;
        EXPECT_TRUE(bytes.substr(r.to) == track) << r.from << " to " << r.to << " through " << r.capacity;
    }
}

TEST(music_file_test, a_move_from_past_the_end_fails_and_the_truncate_cuts_to_any_length)
{
    const fixtures::scratch_folder folder;
    const std::string path = folder.file("music.dat");
    music_file file;
    ASSERT_TRUE(file.open(path));
    ASSERT_TRUE(file.write_at("0123456789", 10, 0));
    char buffer[4];
    EXPECT_FALSE(file.move_down(8, 0, 5, buffer, sizeof buffer)) << "the source ends before its count";
    EXPECT_TRUE(file.truncate(3));
    EXPECT_TRUE(file.truncate(3));
    file.close();
    EXPECT_EQ(fixtures::read_file(path), "012");
}

// Blocks reserved ahead of their writes change no byte and no length; those past the end that no write reached are
// let go by the cut, even to the length the file has. Where the file system allocates nothing ahead, only the bytes
// are checked.
TEST(music_file_test, blocks_reserved_past_the_end_change_nothing_and_the_cut_lets_them_go)
{
    const fixtures::scratch_folder folder;
    const std::string path = folder.file("music.dat");
    const auto blocks = [&] {
        struct stat facts {};
        EXPECT_EQ(stat(path.c_str(), &facts), 0);
        return facts.st_blocks;
    };
    music_file file;
    ASSERT_TRUE(file.open(path));
    ASSERT_TRUE(file.write_at("0123456789", 10, 0));
    const auto written = blocks();
    file.reserve(0, 4 << 20);
    const bool reserved = blocks() > written;
    EXPECT_TRUE(file.write_at("abc", 3, 10));
    std::uint64_t length = 0;
    ASSERT_TRUE(platform::regular_file_length(file.descriptor(), length));
    EXPECT_EQ(length, 13u) << "a reservation keeps the length";
    EXPECT_TRUE(file.cut_to(13));
    if (reserved) {
        EXPECT_LE(blocks(), written) << "the blocks past the end are let go";
    }
    file.close();
    EXPECT_EQ(fixtures::read_file(path), "0123456789abc");
}

TEST(music_file_test, open_fails_where_no_file_can_be_made)
{
    const fixtures::scratch_folder folder;
    music_file file;
    EXPECT_FALSE(file.open(folder.file("missing/music.dat")));
    EXPECT_TRUE(file.failed());
}

TEST(music_file_test, a_write_to_a_full_device_fails_with_the_systems_reason)
{
    music_file file;
    ASSERT_TRUE(file.open("/dev/full"));
    EXPECT_TRUE(file.write_at("", 0, 0)) << "a write of nothing makes no call";
    const platform::file_status written = file.write_at("abc", 3, 0);
    EXPECT_FALSE(written);
    EXPECT_EQ(written.error, ENOSPC);
}

TEST(music_file_test, a_write_cut_short_by_the_file_size_limit_fails_and_keeps_what_reached_the_file)
{
    const fixtures::scratch_folder folder;
    const std::string path = folder.file("music.dat");
    music_file file;
    ASSERT_TRUE(file.open(path));
    const std::string bytes(100, 'p');
    {
        file_size_limit limit(60);
        const platform::file_status written = file.write_at(bytes.data(), bytes.size(), 0);
        EXPECT_FALSE(written);
        EXPECT_EQ(written.error, EFBIG);
    }
    file.close();
    EXPECT_EQ(fixtures::read_file(path), bytes.substr(0, 60));
}

}  // namespace
}  // namespace kelvane
