// The line reader of the music list: lines ended by a line feed, read from a memory_stream's read position.
#pragma once

#include <string>

#include "core/memory_stream.h"

namespace kelvane {

// Reads the bytes up to the next line feed into line and consumes the line feed, which is not part of the
// line; a carriage return before it stays in the line. Returns true when a line feed ended the line, false
// when the data ended first: then line holds the bytes up to the end (none when the read found no byte).
[[nodiscard]] bool read_list_line(memory_stream& stream, std::string& line);

}  // namespace kelvane
