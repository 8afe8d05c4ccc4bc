// kelvane_bench_pack FOLDER TRACK.ogg...: packs real Ogg Vorbis files into a game folder with the fixture
// writers: archive A (twister) with the music list, archive B (stepped key) with the tracks and loop points.
#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "tools/fixtures/archive_writer.h"
#include "tools/fixtures/music_list_writer.h"
#include "tools/fixtures/riff_writer.h"

namespace {

// The file name without folder and extension: the track's key in the archive, and its title.
std::string stem_of(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.find_last_of('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

}  // namespace

int main(int argc, char** argv)
{
    namespace fx = kelvane::fixtures;
    if (argc < 3) {
        std::fputs("usage: kelvane_bench_pack FOLDER TRACK.ogg...\n", stderr);
        return 2;
    }
    try {
        const std::string folder = argv[1];
        std::string list = "filename,title\n";
        std::vector<fx::fixture_entry> archive_b;
        for (int i = 2; i < argc; ++i) {
            const std::string key = stem_of(argv[i]);
            // Every third track is left out of the list, so that its key stands in as the title; the title of
            // the others is the key too, so that the index names every track by its file.
            if ((i - 2) % 3 != 2) {
                list += "data/bgm/" + key + ".ogg,\"" + key + "\"\n";
            }
            archive_b.push_back({"data/bgm/" + key + ".ogg", fx::read_file(argv[i])});
            // Loop points for every other track: the loop starts after 2 s and lasts 60 s at 44.1 kHz.
            if ((i - 2) % 2 == 0) {
                archive_b.push_back({"data/bgm/" + key + ".sfl", fx::make_loop_entry(2 * 44100, 60 * 44100)});
            }
        }
        archive_b.push_back({"data/se/unused.wav", "RIFF...."});
        fx::write_file(folder + "/th105a.dat",
                       fx::make_archive({{"data/csv/system/other.cv1", "x"},
                                         fx::music_list_entry(list, kelvane::header_scheme::twister)},
                                        kelvane::header_scheme::twister));
        fx::write_file(folder + "/th105b.dat", fx::make_archive(archive_b, kelvane::header_scheme::stepped_key));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "kelvane_bench_pack: %s\n", error.what());
        return 1;
    }
    return 0;
}
