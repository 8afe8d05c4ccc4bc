// Writes the seed corpora of the fuzz targets, made by the project's fixture writers: seed_corpus DIR fills
// DIR/archive, DIR/music_list, DIR/loop_points, DIR/decoder, DIR/split, DIR/setup_header and DIR/decoder_estimate
// (created if missing, files replaced).
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/fixtures/archive_writer.h"
#include "tools/fixtures/music_list_writer.h"
#include "tools/fixtures/ogg_surgery.h"
#include "tools/fixtures/riff_writer.h"
#include "tools/fixtures/sample_game.h"
#include "tools/fixtures/scratch_folder.h"
#include "tools/fixtures/vorbis_encoder.h"

namespace {

using namespace kelvane;
using namespace kelvane::fixtures;
using namespace std::string_literals;

// Each write function below makes one corpus_writer for the subfolder of one fuzz target, builds
// streams with the fixture writers and adds them under names that must differ within that folder,
// since a repeated name overwrites the earlier seed. Valid streams come first, and damaged or
// unusual variants are mostly derived from them. Seeds for the music list and split targets carry
// leading selector bytes, which must match how those targets read their input. main runs the
// functions in turn; they share only the root path and the constant tables, so their order is
// free.
class corpus_writer {
public:
    corpus_writer(const std::filesystem::path& root, const std::string& target) : folder_(root / target)
    {
        // Succeeds when the folder is already there and removes nothing, so a seed that is no
        // longer written stays behind from an earlier run.
        std::filesystem::create_directories(folder_);
    }
    void add(const std::string& name, const std::string& bytes) { write_file((folder_ / name).string(), bytes); }

private:
    std::filesystem::path folder_;
};

// The s suffix keeps the NUL bytes; as a C string the list would end after "escaped". NUL is the
// escape of split_list_record, so the st02 line gives two fields, the second holding a literal
// comma, a line feed and a quote. The st01 line gives three: the quote opens in mid-field and
// shields the comma before " part". In the last line the carriage return stays as the whole second
// field.
const std::string sample_list =
    "filename,title\n"
    "data/bgm/st00.ogg,\"\x94\xea\x90\x46\x82\xcc\x8b\xf3\"\n"
    "data\\bgm\\st01.ogg,A, B\"quoted, part\"\n"
    "st02,escaped\0,comma\0nline\0\"\n"
    "a.b.ogg,\r\n"s;

// The music list target takes the scheme from the lowest bit of its first byte: 0 is twister, 1 is
// stepped_key. The count constructor is needed for the NUL, as a string made from the literal "\0"
// would be empty and the first byte of the entry would then choose the scheme.
std::string scheme_byte(header_scheme scheme)
{
    return scheme == header_scheme::twister ? std::string(1, '\0') : std::string(1, '\1');
}

void write_archives(const std::filesystem::path& root)
{
    corpus_writer out(root, "archive");
    out.add("empty_table", assemble_archive(0, 0, "", ""));
    const std::string tone = encode_tone(1, 8000, 400);
    for (const header_scheme scheme : {header_scheme::twister, header_scheme::stepped_key}) {
        const std::string suffix = scheme == header_scheme::twister ? "_twister" : "_stepped_key";
        out.add("music_list" + suffix, make_archive_a(sample_list, scheme));
        // The names mix both path separators, a loop entry without its track, a track that is no
        // Ogg stream and an empty entry. The s suffix keeps the last name at 13 bytes; without it
        // the name would be "zero".
        out.add("tracks" + suffix,
                make_archive({{"data/bgm/st00.ogg", tone},
                              {"data/bgm/st00.sfl", make_loop_entry(10, 200)},
                              {"data/bgm/st01.sfl", make_loop_entry(1, 2)},
                              {"data/se/hit.wav", "RIFF...."},
                              {"data\\bgm\\st02.ogg", "not ogg"},
                              {"zero\0name.ogg"s, ""}},
                             scheme));
    }
    const scratch_folder game;
    write_sample_game(game.path());
    out.add("sample_game_a", read_file(game.file("th105a.dat")));
    out.add("sample_game_b", read_file(game.file("th105b.dat")));
}

void write_music_lists(const std::filesystem::path& root)
{
    corpus_writer out(root, "music_list");
    const std::string& plain = sample_list;
    for (const header_scheme scheme : {header_scheme::twister, header_scheme::stepped_key}) {
        const std::string suffix = scheme == header_scheme::twister ? "_twister" : "_stepped_key";
        // Selector byte and scrambling must use the same scheme, because the target stores the
        // rest of the seed in an archive of the scheme the byte names.
        out.add("list" + suffix, scheme_byte(scheme) + scramble_music_list(plain, scheme));
        // No line feed ends this list, so read_list_line hands back the 14 bytes of the header and
        // returns false.
        out.add("header_only" + suffix, scheme_byte(scheme) + scramble_music_list("filename,title", scheme));
        out.add("three_fields" + suffix,
                scheme_byte(scheme) + scramble_music_list("h\nx.ogg,A\ny.ogg,A,B\n", scheme));
    }
}

void write_loop_entries(const std::filesystem::path& root)
{
    corpus_writer out(root, "loop_points");
    out.add("plain", make_loop_entry(100, 200));
    // The "odd " chunk has 3 bytes, which RIFF pads to 4; a reader that steps by the bare size
    // would look for the cue chunk one byte early.
    out.add("chunks_before_cue",
            riff_list("RIFF", "SFPL",
                      riff_chunk("odd ", "abc") + riff_chunk("cue ", cue_payload(7)) +
                          riff_list("LIST", "adtl", riff_chunk("labl", "xy") + riff_chunk("ltxt", ltxt_payload(9)))));
    out.add("list_after_form",
            riff_chunk("JUNK", "1234") + riff_list("RIFF", "SFPL", riff_chunk("cue ", cue_payload(3))) +
                riff_list("LIST", "adtl", riff_chunk("ltxt", ltxt_payload(4))));
    // The claimed size is close to the 32-bit limit: adding 16 to 0xFFFFFFF0 wraps to 0, so a
    // bounds check done in 32 bits would pass.
    out.add("size_past_end", riff_list("RIFF", "SFPL", riff_chunk_claiming("cue ", 0xFFFFFFF0u, cue_payload(1))));
}

void write_tracks(const std::filesystem::path& root)
{
    corpus_writer out(root, "decoder");
    const std::string mono = encode_tone(1, 8000, 1500, 1);
    const std::string stereo = encode_tone(2, 11025, 3000, 2);
    out.add("mono", mono);
    out.add("stereo", stereo);
    out.add("no_samples", encode_tone(2, 8000, 0, 3));
    // The second link is stereo after a mono first, so a 16-bit frame grows from 2 bytes to 4 at
    // the joint.
    out.add("chained", chain_links(mono, encode_tone(2, 8000, 700, 4)));
    // 40000 stereo frames of 16 bits are 160000 bytes, which the decoder target reads in three
    // pieces: 65536, 65536 and 28928.
    const std::string longer = encode_tone(2, 8000, 40000, 5);
    out.add("hole", drop_middle_page(longer));
    // The last granule position gives the stream's length, so a reader is promised 100000 frames
    // where 1500 were encoded.
    out.add("claims_more", set_last_granule(mono, 100000));
    out.add("cut_in_audio", cut_inside_audio(longer));
    // A codebook of 2^20 entries: its decode table overruns an 8 MiB stack, not the tool's large one.
    out.add("large_codebook", encode_large_codebook_stream(1u << 20, 8000));
    out.add("channels_change", chain_links(mono, encode_tone(2, 8000, 1000, 6)));
}

// The two bytes before a split seed's stream that say how the target lays it into pages: as it is, or the
// layouts whose seeks have gone wrong before (a first packet split across pages, alone and with a start trim, one
// packet per page, full pages with both ends trimmed).
const struct {
    // An empty suffix marks the layout that every seed gets.
    const char* suffix;
    // Built with an explicit length of 2, as a zero second byte would otherwise be lost. The split
    // target's layout_of reads "\x05\x00" as a first packet split at 255 bytes with one packet per
    // page, and "\x50\x01" as the largest start and end trims with one leading audio packet left
    // out.
    std::string prefix;
} split_layouts[] = {
    {"", std::string("\x80\x00", 2)},
    {"_first_packet_split", std::string("\x01\x02", 2)},
    {"_first_packet_split_start_trimmed", std::string("\x11\x02", 2)},
    {"_one_packet_per_page", std::string("\x05\x00", 2)},
    {"_full_pages_trimmed", std::string("\x50\x01", 2)},
};

// Tracks long enough to be cut, some with stretches of exact silence where a joint's check sees only zeros, and
// damaged copies of them whose pages keep right checksums; each intact one also under every layout above.
void write_split_tracks(const std::filesystem::path& root)
{
    corpus_writer written(root, "split");
    const auto add = [&](const std::string& name, const std::string& bytes, bool every_layout = false) {
        for (const auto& layout : split_layouts) {
            // Damaged copies go out only as they are, because the other prefixes ask the target to
            // lay the stream into new pages. Three intact tracks in five layouts and five damaged
            // ones make 20 files.
            if (layout.suffix[0] == '\0' || every_layout) {
                written.add(name + layout.suffix, layout.prefix + bytes);
            }
        }
    };
    const std::string tone = encode_tone(2, 8000, 6000, 1);
    const std::string silent = encode_tone_with_silence(1, 8000, 6000, {{500, 2500}, {3000, 3000}}, 2);
    add("tone", tone, true);
    add("silent", silent, true);
    add("noise", encode_noise_with_silence(2, 44100, 12000, {{5000, 3000}}, 3), true);
    // A page index into silent only; tone has its own page count, so its flip below works out its
    // own middle.
    const std::size_t middle = list_pages(silent).size() / 2;
    add("silent_lacing_moved", move_lacing(silent, middle, 0, 1, 6));
    add("silent_granule_changed", set_page_granule(silent, middle, list_pages(silent)[middle].granule + 32));
    // Renumbering closes the gap in the page sequence, so the loss can't be noticed from the page
    // numbers.
    add("silent_page_dropped", drop_page(silent, middle, page_numbers::renumbered));
    add("tone_bytes_flipped", flip_body_bytes(tone, list_pages(tone).size() / 2, 4, 2, 0x20));
    add("claims_more", set_last_granule(tone, 60000));
}

void write_stream_headers(const std::filesystem::path& root)
{
    corpus_writer out(root, "setup_header");
    const std::string mono = encode_tone(1, 8000, 1500, 1);
    const std::string stereo = encode_tone_at_quality(2, 44100, 4000, 0.9f, 2);
    out.add("mono", mono);
    out.add("stereo_high_quality", stereo);
    out.add("low_quality", encode_tone_at_quality(1, 22050, 3000, -0.1f, 3));
    out.add("no_samples", encode_tone(2, 8000, 0, 4));
    out.add("silence", encode_tone_with_silence(2, 8000, 6000, {{1000, 3000}}, 5));
    out.add("large_codebook", encode_large_codebook_stream(1u << 16, 8000));
    out.add("chained", chain_links(mono, encode_tone(1, 8000, 700, 6)));
    // The number of header pages is also the zero-based index of the first audio page, which the
    // damage below aims at.
    const std::size_t audio = header_pages(mono);
    out.add("lacing_moved", move_lacing(mono, audio, 0, 1, 6));
    out.add("granule_changed", set_page_granule(mono, audio, 7));
    out.add("body_zeroed", zero_body_bytes(mono, audio, 4, 16));
    // Page 1 is the second page. Ogg Vorbis keeps the identification header alone on page 0, so
    // that header stays whole.
    out.add("setup_flipped", flip_body_bytes(mono, 1, 100, 2, 0x10));
    out.add("page_dropped", drop_page(mono, audio, page_numbers::kept));
    out.add("page_dropped_renumbered", drop_page(mono, audio, page_numbers::renumbered));
    out.add("page_repeated", repeat_page(mono, audio));
}

// Where vorbisfile finds the headers and what it keeps of them: junk before the first page, another stream grouped
// first, large codebooks in a later link, a lattice of no entries before them.
void write_estimated_tracks(const std::filesystem::path& root)
{
    corpus_writer out(root, "decoder_estimate");
    const std::string mono = encode_tone(1, 8000, 1500, 1);
    const std::string large = encode_large_codebook_stream(1u << 12, 8000);
    out.add("mono", mono);
    out.add("stereo", encode_tone_at_quality(2, 11025, 3000, 0.6f, 2));
    out.add("large_codebook", large);
    out.add("one_byte_before", std::string(1, '\0') + large);
    // Every junk byte equals the first byte of the "OggS" page mark, so a search meets 3000 false
    // starts before the real page.
    out.add("junk_before", std::string(3000, 'O') + mono);
    out.add("grouped_after_other", group_with_other_stream(large, 9));
    out.add("chained", chain_links(encode_tone(1, 8000, 700, 3), mono));
    // The large codebooks are only in the second link; a look at the first link's headers alone
    // would miss them.
    out.add("large_codebooks_second", chain_links(encode_tone(1, 8000, 700, 3),
                                                  encode_large_codebooks_stream(1u << 11, 3, lattice_first::none, 8000)));
    out.add("empty_lattice_first", encode_large_codebooks_stream(1u << 11, 2, lattice_first::no_entries, 8000));
    out.add("setup_flipped", flip_body_bytes(mono, 1, 100, 2, 0x10));
    out.add("page_dropped", drop_page(mono, header_pages(mono), page_numbers::kept));
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fputs("usage: seed_corpus DIR\n", stderr);
        return 2;
    }
    // An exception ends the run at the first failure with status 1; folders filled before it keep
    // their seeds.
    try {
        const std::filesystem::path root(argv[1]);
        write_archives(root);
        write_music_lists(root);
        write_loop_entries(root);
        write_tracks(root);
        write_split_tracks(root);
        write_stream_headers(root);
        write_estimated_tracks(root);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "seed_corpus: %s\n", error.what());
        return 1;
    }
    return 0;
}
