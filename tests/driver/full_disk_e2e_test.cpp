// End-to-end: the game folder on a tmpfs too small for every track, mounted for the test where the system allows
// it: at every worker count the index and music.dat of one worker, music.dat exactly the PCM of the tracks the
// index lists.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

#include "tests/support/reference_decode.h"
#include "tests/support/run_binary.h"
#include "tools/fixtures/archive_writer.h"
#include "tools/fixtures/music_list_writer.h"
#include "tools/fixtures/scratch_folder.h"
#include "tools/fixtures/vorbis_encoder.h"

namespace kelvane {
namespace {

// A tmpfs of the given size on folder, unmounted when it goes, on every path; mounted() false where the system
// refuses the mount (not root, or in a container without the right).
class mounted_tmpfs {
public:
    mounted_tmpfs(std::string folder, std::uint64_t bytes) : folder_(std::move(folder))
    {
        const std::string options = "size=" + std::to_string(bytes);
        mounted_ = ::mount("tmpfs", folder_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
    }
    mounted_tmpfs(const mounted_tmpfs&) = delete;
    mounted_tmpfs& operator=(const mounted_tmpfs&) = delete;
    ~mounted_tmpfs()
    {
        if (mounted_ && ::umount2(folder_.c_str(), 0) != 0) {
            ::umount2(folder_.c_str(), MNT_DETACH);
        }
    }
    [[nodiscard]] bool mounted() const { return mounted_; }

private:
    std::string folder_;
    bool mounted_ = false;
};

struct files {
    int status = -1;
    std::string music;
    std::string index;
    bool operator==(const files&) const = default;
};

files run_in(const std::string& folder, const std::vector<std::string>& environment)
{
    files out;
    out.status = test_support::run_kelvane({folder}, environment).status;
    out.music = fixtures::read_file(folder + "/music.dat");
    out.index = fixtures::read_file(folder + "/titles_th105.txt");
    ::unlink((folder + "/music.dat").c_str());
    ::unlink((folder + "/titles_th105.txt").c_str());
    return out;
}

// The titles of the index's lines, after its header.
std::vector<std::string> listed_titles(const std::string& index)
{
    std::vector<std::string> titles;
    for (std::size_t start = index.find("\r\n") + 2; start < index.size();) {
        const std::size_t end = index.find("\r\n", start);
        if (end == std::string::npos) {
            titles.push_back("(a partial line)");
            break;
        }
        titles.push_back(index.substr(start + 27, end - start - 27));
        start = end + 2;
    }
    return titles;
}

TEST(full_disk_e2e_test, a_full_tmpfs_gives_the_files_of_one_worker_at_every_worker_count)
{
    std::vector<fixtures::fixture_entry> tracks;
    std::vector<std::string> pcm;
    std::uint64_t total = 0;
    for (int n = 0; n < 6; ++n) {
        const std::string name = "t" + std::to_string(n);
        tracks.push_back({name + ".ogg", fixtures::encode_tone(2, 44100, 40000 + 9000 * n, n + 1)});
        pcm.push_back(test_support::reference_decode(tracks.back().data));
        total += pcm.back().size();
    }
    const std::string archive_a = fixtures::make_archive_a("filename,title\n", header_scheme::twister);
    const std::string archive_b = fixtures::make_archive(tracks, header_scheme::twister);
    constexpr std::uint64_t page = 4096;
    const auto pages = [](std::uint64_t bytes) { return (bytes + page - 1) / page * page; };
    // The archives and the index take their pages; the rest is room for a share of the PCM.
    const std::uint64_t fixed = pages(archive_a.size()) + pages(archive_b.size()) + page;

    std::size_t last_listed = 0;
    for (const double share : {0.0, 0.3, 0.55, 0.8, 1.1}) {
        SCOPED_TRACE("room for " + std::to_string(share) + " of the PCM");
        const fixtures::scratch_folder folder;
        const mounted_tmpfs disk(folder.path(), fixed + static_cast<std::uint64_t>(share * static_cast<double>(total)));
        if (!disk.mounted()) {
            GTEST_SKIP() << "the system refuses to mount a tmpfs here";
        }
        fixtures::write_file(folder.file("th105a.dat"), archive_a);
        fixtures::write_file(folder.file("th105b.dat"), archive_b);

        const files one = run_in(folder.path(), {"LC_ALL=C.UTF-8", "KELVANE_JOBS=1"});
        const std::vector<std::string> titles = listed_titles(one.index);
        std::string expected_music;
        for (std::size_t n = 0; n < titles.size() && n < pcm.size(); ++n) {
            EXPECT_EQ(titles[n], "t" + std::to_string(n));
            expected_music += pcm[n];
        }
        EXPECT_TRUE(one.music == expected_music) << "music.dat is exactly the PCM of the tracks listed";
        EXPECT_EQ(one.status, titles.size() == pcm.size() ? 0 : 1);
        EXPECT_GE(titles.size(), last_listed) << "more room never lists fewer tracks";
        last_listed = titles.size();
        if (share >= 1.0) {
            EXPECT_EQ(titles.size(), pcm.size()) << "room for every track";
        }

        for (const char* jobs : {"KELVANE_JOBS=2", "KELVANE_JOBS=8", "KELVANE_JOBS"}) {
            EXPECT_TRUE(run_in(folder.path(), {"LC_ALL=C.UTF-8", jobs}) == one) << jobs;
        }
        // Split into pieces, later tracks' pieces are written ahead of earlier ones.
        EXPECT_TRUE(run_in(folder.path(), {"LC_ALL=C.UTF-8", "KELVANE_JOBS=8", "KELVANE_SEGMENT_FRAMES=5000"}) == one)
            << "KELVANE_JOBS=8 KELVANE_SEGMENT_FRAMES=5000";
    }
    EXPECT_GT(last_listed, 0u);
}

}  // namespace
}  // namespace kelvane
