// Fuzz target: arbitrary bytes as the extracted music list entry of archive A. The first byte chooses the
// header scheme the archive is stored under (and so the list mask); the rest is the entry.
#include <cstddef>
#include <cstdint>
#include <string>

#include "archive/archive_reader.h"
#include "fuzz/memory_file.h"
#include "musiclist/music_list.h"
#include "tools/fixtures/archive_writer.h"
#include "tools/fixtures/music_list_writer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace kelvane;
    if (size == 0) {
        return 0;
    }
    const header_scheme scheme = (data[0] & 1u) == 0 ? header_scheme::twister : header_scheme::stepped_key;
    const std::string entry(data + 1, data + size);
    const std::string archive =
        fixtures::make_archive({{fixtures::music_list_entry_name, entry}}, scheme);
    static fuzz::memory_file file;
    file.fill(archive.data(), archive.size());

    archive_reader reader;
    if (!open_archive(reader, file.path()) || reader.header_scheme != scheme) {
        __builtin_trap();  // the writer's archive must open under its own scheme
    }
    music_list titles;
    (void)read_music_list(reader, titles);
    return 0;
}
