// convert_tracks inside the process: a read failure mid-run.
#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

#include "driver/conversion/convert_tracks.h"
#include "driver/outputs/index_file.h"
#include "text/text_conversion.h"
#include "tools/fixtures/archive_writer.h"
#include "tools/fixtures/scratch_folder.h"
#include "tools/fixtures/vorbis_encoder.h"

namespace kelvane {
namespace {

// Writes the archive into the folder, opens it and catalogues its tracks (count of them), then cuts its last byte
// under the open reader: the read of the entry that ends the file comes up short.
void open_then_cut(const fixtures::scratch_folder& folder, const std::string& bytes, std::size_t count,
                   archive_reader& reader, entry_catalogue& tracks)
{
    const std::string archive_path = folder.file("th105b.dat");
    fixtures::write_file(archive_path, bytes);
    ASSERT_TRUE(open_archive(reader, archive_path));
    build_catalogue(reader, L".ogg", tracks);
    ASSERT_EQ(tracks.size(), count);
    ASSERT_EQ(truncate(archive_path.c_str(), static_cast<off_t>(bytes.size() - 1)), 0);
}

TEST(convert_tracks_test, a_failed_archive_read_makes_the_run_fail_after_the_earlier_lines)
{
    const fixtures::scratch_folder folder;
    const std::string a = fixtures::encode_tone(1, 8000, 100, 1);
    const std::string b = fixtures::encode_tone(1, 8000, 100, 2);
    archive_reader reader;
    entry_catalogue tracks;
    open_then_cut(folder, fixtures::make_archive({{"a.ogg", a}, {"b.ogg", b}}, header_scheme::twister), 2, reader,
                  tracks);
    if (HasFatalFailure()) {
        return;
    }

    conversion_result result;
    EXPECT_EQ(convert_tracks(to_wide(folder.path()), music_list{}, tracks, entry_catalogue{}, {}, result), 1);
    EXPECT_EQ(result.failure.what, conversion_failure::kind::read_failed);
    EXPECT_EQ(result.failure.file, run_file::archive_b) << "the failure names the archive, from the failed read";
    EXPECT_EQ(result.failure.error, 0) << "a short read names no reason";
    const std::string index = fixtures::read_file(folder.file("titles_th105.txt"));
    EXPECT_EQ(index, std::string(index_header) + "\r\n" + "00000000,00000000,000000c8,a\r\n");
    EXPECT_EQ(fixtures::read_file(folder.file("music.dat")).size(), 200u);
}

// Track c's entry lies before b's in the file, and the file loses b's last byte: b's read fails, and c, read
// after it, counts as unread too (the file's failure is sticky), though its bytes are there and whichever open
// gets to them first: at every worker count the index lists a alone.
TEST(convert_tracks_test, a_track_read_after_a_failed_read_is_left_out_whatever_its_bytes)
{
    const std::string a = fixtures::encode_tone(1, 8000, 100, 1);
    const std::string b = fixtures::encode_tone(1, 8000, 100, 2);
    const std::string c = fixtures::encode_tone(1, 8000, 100, 3);
    const auto table_length = static_cast<std::uint32_t>(fixtures::encode_table({{0, 0, "a.ogg"}}).size() * 3);
    const std::uint32_t at_a = 6 + table_length;
    const auto at_c = static_cast<std::uint32_t>(at_a + a.size());
    const auto at_b = static_cast<std::uint32_t>(at_c + c.size());
    std::string table = fixtures::encode_table({{at_a, static_cast<std::uint32_t>(a.size()), "a.ogg"},
                                                {at_b, static_cast<std::uint32_t>(b.size()), "b.ogg"},
                                                {at_c, static_cast<std::uint32_t>(c.size()), "c.ogg"}});
    fixtures::scramble_table(table, header_scheme::twister);
    const std::string bytes = fixtures::assemble_archive(
        3, table_length, table,
        fixtures::scramble_entry(a, at_a) + fixtures::scramble_entry(c, at_c) + fixtures::scramble_entry(b, at_b));
    for (const std::size_t workers : {1, 2, 8}) {
        const fixtures::scratch_folder folder;
        archive_reader reader;
        entry_catalogue tracks;
        open_then_cut(folder, bytes, 3, reader, tracks);
        if (HasFatalFailure()) {
            return;
        }

        conversion_settings settings;
        settings.workers = workers;
        conversion_result result;
        EXPECT_EQ(convert_tracks(to_wide(folder.path()), music_list{}, tracks, entry_catalogue{}, settings, result), 1)
            << workers << " workers";
        EXPECT_EQ(result.failure.what, conversion_failure::kind::read_failed) << workers << " workers";
        EXPECT_EQ(fixtures::read_file(folder.file("titles_th105.txt")),
                  std::string(index_header) + "\r\n" + "00000000,00000000,000000c8,a\r\n")
            << workers << " workers";
        EXPECT_EQ(fixtures::read_file(folder.file("music.dat")).size(), 200u) << workers << " workers";
    }
}

}  // namespace
}  // namespace kelvane
