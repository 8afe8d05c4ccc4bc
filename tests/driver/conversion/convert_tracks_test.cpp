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

TEST(convert_tracks_test, a_failed_archive_read_makes_the_run_fail_after_the_earlier_lines)
{
    const fixtures::scratch_folder folder;
    const std::string archive_path = folder.file("th105b.dat");
    const std::string a = fixtures::encode_tone(1, 8000, 100, 1);
    const std::string b = fixtures::encode_tone(1, 8000, 100, 2);
    const std::string bytes = fixtures::make_archive({{"a.ogg", a}, {"b.ogg", b}}, header_scheme::twister);
    fixtures::write_file(archive_path, bytes);

    archive_reader reader;
    ASSERT_TRUE(open_archive(reader, archive_path));
    entry_catalogue tracks;
    build_catalogue(reader, L".ogg", tracks);
    ASSERT_EQ(tracks.size(), 2u);
    // The archive loses its last byte under the open reader: the second track's read comes up short.
    ASSERT_EQ(truncate(archive_path.c_str(), static_cast<off_t>(bytes.size() - 1)), 0);

    conversion_result result;
    EXPECT_EQ(convert_tracks(to_wide(folder.path()), music_list{}, tracks, entry_catalogue{}, {}, result), 1);
    EXPECT_EQ(result.failure.what, conversion_failure::kind::read_failed);
    EXPECT_EQ(result.failure.file, run_file::archive_b) << "the failure names the archive, from the failed read";
    EXPECT_EQ(result.failure.error, 0) << "a short read names no reason";
    const std::string index = fixtures::read_file(folder.file("titles_th105.txt"));
    EXPECT_EQ(index, std::string(index_header) + "\r\n" + "00000000,00000000,000000c8,a\r\n");
    EXPECT_EQ(fixtures::read_file(folder.file("music.dat")).size(), 200u);
}

}  // namespace
}  // namespace kelvane
