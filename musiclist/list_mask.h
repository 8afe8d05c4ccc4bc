// list_mask: the byte stream that scrambles the music list entry, chosen by archive A's header_scheme.
#pragma once

#include <cstddef>

#include "archive/archive_reader.h"

namespace kelvane {

// Mask byte 0 is first_mask; after each byte the mask grows by the step and the step by step_increment,
// both modulo 256.
struct list_mask {
    unsigned char first_mask = 0;
    unsigned char first_step = 0;
    unsigned char step_increment = 0;
};

[[nodiscard]] list_mask list_mask_of(header_scheme scheme);

// XORs bytes[0..count) with the mask stream, in place.
void descramble_list(unsigned char* bytes, std::size_t count, const list_mask& mask);

}  // namespace kelvane
