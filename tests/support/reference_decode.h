// The reference decode of a track: Debian's oggdec, run on the bytes in a scratch folder.
#pragma once

#include <string>

namespace kelvane::test_support {

// 16-bit signed little-endian raw PCM of the Ogg Vorbis bytes, as `oggdec -R -b 16 -e 0 -s 1` gives it.
// Throws std::runtime_error when oggdec fails.
[[nodiscard]] std::string reference_decode(const std::string& ogg);

}  // namespace kelvane::test_support
