// estimate_decoder_memory: the memory libvorbis will take to set up a stream's decoder, read from the stream's
// identification and setup headers by our own page walk and bit reader, before any library sees the bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kelvane {

// Generous upper bounds, rounded up, for one decoder over the stream (vorbisfile's handle included).
struct decoder_estimate {
    std::uint64_t heap_bytes = 0;   // the peak of the heap while the decoder is opened and decodes
    std::uint64_t stack_bytes = 0;  // the deepest stack its codebook set-up takes (about 12 bytes per used entry)
};

// Reads the first three packets from the pages at the start of data (checksums are not checked: the library
// judges those) and walks the identification and setup headers field by field as Vorbis I lays them out. False
// when they cannot be read whole or break a rule that libvorbis enforces as it reads them (the library would
// refuse the stream too), and for the few layouts that libvorbis cannot read safely at all (a lookup table on a
// codebook of no dimensions). estimate is written only on success.
[[nodiscard]] bool estimate_decoder_memory(const unsigned char* data, std::size_t size, decoder_estimate& estimate);

}  // namespace kelvane
