// index_file: the line format, and failures that carry the system's reason: a path it cannot create, a device with
// no room, nothing written after the first failure, and no partial line left by a file system that fills.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <unistd.h>

#include "driver/outputs/index_file.h"
#include "tests/support/filling_writer.h"
#include "tools/fixtures/archive_writer.h"
#include "tools/fixtures/scratch_folder.h"

namespace kelvane {
namespace {

// The lines sit at the edges of the 32-bit range: 0x7fffffff and 0x80000000 lie either side of the
// sign bit, so a signed conversion would show, and 0xabcdef must be padded to 00abcdef.
TEST(index_file_test, fields_are_eight_lowercase_hex_digits_of_32_bits)
{
    const fixtures::scratch_folder folder;
    const std::string path = folder.file("index.txt");
    {
        index_file index;
        ASSERT_TRUE(index.open(path));
        index.write_header();
        // An empty title still leaves the comma after the third number, so the line ends in a
        // comma.
        index.write_line(0, loop_points{0, 0}, "");
        index.write_line(0x7fffffffu, loop_points{0xabcdef, 0x10}, "T");
        // The comma inside the title is written as it is, without quotes. The title is the last
        // field and runs to the end of its line.
        index.write_line(0x80000000u, loop_points{0xffffffffu, 1}, "x,y");
        // The length of 5 is needed because a string built from the bare literal would end at the
        // NUL. The newline inside the title comes out as CR LF, like any other.
        index.write_line(0xffffffffu, loop_points{2, 3}, std::string("a\0b\nc", 5));
        index.close();
        EXPECT_FALSE(index.failed());
    }
    using namespace std::string_literals;
    // The s suffix covers the joined literals and keeps the embedded NUL. Without it the expected
    // text would stop after the a of the last title.
    EXPECT_EQ(fixtures::read_file(path), std::string(index_header) + "\r\n" +
                                             "00000000,00000000,00000000,\r\n"
                                             "7fffffff,00abcdef,00000010,T\r\n"
                                             "80000000,ffffffff,00000001,x,y\r\n"
                                             "ffffffff,00000002,00000003,a\0b\r\nc\r\n"s);
}

TEST(index_file_test, an_output_that_cannot_be_created_keeps_the_systems_code)
{
    const fixtures::scratch_folder folder;
    const struct {
        const char* name;
        std::string path;
        // Opening a folder for writing gives EISDIR. A missing parent gives ENOENT, because
        // creating a file does not create the folders above it.
        int error;
    } rows[] = {
        {"a directory", folder.path(), EISDIR},
        {"a missing folder", folder.file("missing/titles_th105.txt"), ENOENT},
    };
    for (const auto& row : rows) {
        index_file index;
        EXPECT_FALSE(index.open(row.path)) << row.name;
        EXPECT_TRUE(index.failed()) << row.name;
        EXPECT_EQ(index.error(), row.error) << row.name;
    }
}

TEST(index_file_test, a_full_device_fails_the_flush_with_its_reason_and_the_first_reason_stays)
{
    const fixtures::scratch_folder folder;
    const std::string path = folder.file("titles_th105.txt");
    // The open follows the link to /dev/full, a device that opens normally but refuses written
    // bytes with ENOSPC.
    ASSERT_EQ(symlink("/dev/full", path.c_str()), 0);
    index_file index;
    ASSERT_TRUE(index.open(path));
    index.write("header\n");
    EXPECT_FALSE(index.failed()) << "bytes wait in memory until the flush";
    index.flush();
    EXPECT_TRUE(index.failed());
    EXPECT_EQ(index.error(), ENOSPC);
    // Neither a later write nor the close may clear the failure or replace its code.
    index.write("more\n");
    index.close();
    EXPECT_TRUE(index.failed());
    EXPECT_EQ(index.error(), ENOSPC);
}

TEST(index_file_test, bytes_reach_the_file_at_each_flush_and_the_close)
{
    const fixtures::scratch_folder folder;
    const std::string path = folder.file("titles_th105.txt");
    index_file index;
    ASSERT_TRUE(index.open(path));
    index.write("a\nb");
    index.flush();
    // The index is still open here, so the flush itself must have handed the bytes to the system.
    EXPECT_EQ(fixtures::read_file(path), "a\r\nb");
    // These newlines begin a new chunk after a flush, and both must still become CR LF.
    index.write("\n\n");
    index.close();
    EXPECT_FALSE(index.failed());
    EXPECT_EQ(index.error(), 0);
    EXPECT_EQ(fixtures::read_file(path), "a\r\nb\r\n\r\n");
}

using test_support::filling_index_writer;

TEST(index_file_test, a_line_that_does_not_fit_is_cut_off_and_can_be_written_again_once_there_is_room)
{
    const fixtures::scratch_folder folder;
    const std::string path = folder.file("titles_th105.txt");
    // The room is 8 bytes of header, 30 of the first line and 5 more, 43 in all. The second line
    // also needs 30, so it stops after 5 bytes. The writer is declared before the index so that it
    // outlives it.
    const filling_index_writer writer(std::string("header\r\n00000001,00000000,00000000,a\r\n").size() + 5);
    index_file index(writer);
    ASSERT_TRUE(index.open(path));
    index.write("header\n");
    index.flush();
    index.write_line(1, loop_points{0, 0}, "a");
    EXPECT_FALSE(index.failed());
    // The failure shows without a flush: unlike write(), write_line() hands its line over itself.
    index.write_line(2, loop_points{0, 0}, "b");
    EXPECT_TRUE(index.failed());
    EXPECT_EQ(index.error(), ENOSPC);
    EXPECT_EQ(fixtures::read_file(path), "header\r\n00000001,00000000,00000000,a\r\n") << "no partial line";

    writer.give_room(1000);
    // The failure has to be forgotten before the line is tried again, since a failed index keeps
    // its first error. This works here because the 5 bytes of the partial line have been cut off.
    ASSERT_TRUE(index.forget_failure());
    index.write_line(2, loop_points{0, 0}, "b");
    index.close();
    EXPECT_FALSE(index.failed());
    EXPECT_EQ(fixtures::read_file(path),
              "header\r\n00000001,00000000,00000000,a\r\n00000002,00000000,00000000,b\r\n");

    // A device has nothing to cut back, and its failure stays.
    const std::string device = folder.file("full");
    ASSERT_EQ(symlink("/dev/full", device.c_str()), 0);
    index_file full;
    ASSERT_TRUE(full.open(device));
    full.write_header();
    EXPECT_TRUE(full.failed());
    EXPECT_FALSE(full.forget_failure());
}

}  // namespace
}  // namespace kelvane
