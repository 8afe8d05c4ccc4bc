// pcm_sink: bytes and position, a failed open, and a failure that is sticky and seen by the write that made it.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <sys/resource.h>

#include "audio/pcm_sink.h"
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
        EXPECT_EQ(getrlimit(RLIMIT_FSIZE, &saved_), 0);
        previous_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lowered = saved_;
        lowered.rlim_cur = bytes;
        EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &lowered), 0);
    }
    ~file_size_limit()
    {
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previous_handler_);
    }
    file_size_limit(const file_size_limit&) = delete;
    file_size_limit& operator=(const file_size_limit&) = delete;

private:
    rlimit saved_{};
    void (*previous_handler_)(int) = SIG_DFL;
};

TEST(pcm_sink_test, writes_reach_the_file_in_order_and_open_truncates)
{
    fixtures::scratch_folder folder;
    const std::string path = folder.file("music.dat");
    fixtures::write_file(path, "old contents");
    pcm_sink sink;
    ASSERT_TRUE(sink.open(path));
    EXPECT_EQ(sink.position(), 0u);
    sink.write("abc", 3);
    sink.write("", 0);
    sink.write("defg", 4);
    EXPECT_FALSE(sink.failed());
    EXPECT_EQ(sink.position(), 7u);
    sink.close();
    EXPECT_FALSE(sink.failed());
    EXPECT_EQ(fixtures::read_file(path), "abcdefg");
}

TEST(pcm_sink_test, open_fails_where_no_file_can_be_made)
{
    fixtures::scratch_folder folder;
    pcm_sink sink;
    EXPECT_FALSE(sink.open(folder.file("missing/music.dat")));
    EXPECT_TRUE(sink.failed());
    sink.write("x", 1);
    EXPECT_EQ(sink.position(), 0u);
}

TEST(pcm_sink_test, failure_on_a_full_device_is_sticky_and_empty_writes_make_no_call)
{
    pcm_sink sink;
    ASSERT_TRUE(sink.open("/dev/full"));
    // A 0-byte write to /dev/full fails on Linux: the sink stays sound only because no call is made.
    sink.write("", 0);
    EXPECT_FALSE(sink.failed());
    sink.write("abc", 3);
    EXPECT_TRUE(sink.failed());
    EXPECT_EQ(sink.position(), 0u);
    sink.write("", 0);
    EXPECT_TRUE(sink.failed()) << "nothing clears the failure";
}

TEST(pcm_sink_test, short_write_keeps_what_reached_the_file_and_later_writes_add_nothing)
{
    fixtures::scratch_folder folder;
    const std::string path = folder.file("music.dat");
    pcm_sink sink;
    ASSERT_TRUE(sink.open(path));
    const std::string bytes(100, 'p');
    {
        file_size_limit limit(60);
        sink.write(bytes.data(), bytes.size());
    }
    EXPECT_TRUE(sink.failed());
    EXPECT_EQ(sink.position(), 60u);
    // The file could take bytes again now; the failed sink still writes none.
    sink.write(bytes.data(), bytes.size());
    EXPECT_EQ(sink.position(), 60u);
    sink.close();
    EXPECT_EQ(fixtures::read_file(path), bytes.substr(0, 60));
}

}  // namespace
}  // namespace kelvane
