// The music list's mask stream and its two parameter sets.
#include "musiclist/list_mask.h"

namespace kelvane {

list_mask list_mask_of(header_scheme scheme)
{
    switch (scheme) {
    case header_scheme::twister:
        return list_mask{0x66, 0x65, 0x4F};
    case header_scheme::stepped_key:
        return list_mask{0x8B, 0x71, 0x95};
    }
    return list_mask{0x66, 0x65, 0x4F};  // not reached: header_scheme has the two values above
}

void descramble_list(unsigned char* bytes, std::size_t count, const list_mask& mask)
{
    unsigned char m = mask.first_mask;
    unsigned char d = mask.first_step;
    for (std::size_t i = 0; i < count; ++i) {
        bytes[i] ^= m;
        m = static_cast<unsigned char>(m + d);
        d = static_cast<unsigned char>(d + mask.step_increment);
    }
}

}  // namespace kelvane
