// vorbis_setup: the Vorbis I identification and setup headers read field by field as libvorbis reads them, to the
// shape that sizes what libvorbis builds from them (counts and dimensions, no costs). Pure: no library is called.
#pragma once

#include <cstdint>
#include <vector>

namespace kelvane {

// What the identification header claims: the channels and the two block sizes, in samples.
struct identification {
    std::uint32_t channels = 0;
    std::uint64_t long_block = 0;
    std::uint64_t short_block = 0;
};

// What one codebook claims, as far as the decoder's memory goes.
struct codebook_shape {
    std::uint64_t entries = 0;
    std::uint64_t dimensions = 0;
    std::uint64_t used = 0;       // entries with a codeword
    std::uint32_t lookup = 0;     // 0: none; 1: a lattice of values; 2: values listed per entry
    std::uint64_t values = 0;     // the quantized values the header lists
    bool values_known = false;    // values is read (the header got as far as the lookup's fields)
};

// What one residue makes libvorbis build: its partition look-up has classifications^dimensions rows.
struct residue_shape {
    std::uint64_t classifications = 0;
    std::uint64_t rows = 0;
    std::uint64_t row_dimensions = 0;
};

// How far a setup header reads and what it claims up to there, so that one libvorbis refuses half way is sized
// up to that point. A count is 0 while the header has not reached it.
struct setup_shape {
    std::vector<codebook_shape> books;  // every codebook begun; the last one part read when books_read is less
    std::uint64_t books_read = 0;
    std::uint64_t floors = 0;
    std::uint64_t floor_0_count = 0;    // floors of type 0 among those begun
    std::uint64_t residue_count = 0;
    std::vector<residue_shape> residues;  // each one's shape, read through only when whole
    std::uint64_t mappings = 0;
    std::uint64_t modes = 0;
    // A lattice over no dimensions with an entry in use, among the books read: libvorbis's count of its values
    // never ends.
    bool endless = false;
    bool whole = false;  // libvorbis reads the header through
};

// False when libvorbis refuses the identification header (or it is no identification header).
[[nodiscard]] bool read_identification(const std::vector<unsigned char>& packet, identification& id);

// Walks the setup header as libvorbis reads it; true (and shape.whole) when libvorbis reads it through.
[[nodiscard]] bool read_setup(const std::vector<unsigned char>& packet, const identification& id,
                              setup_shape& shape);

}  // namespace kelvane
