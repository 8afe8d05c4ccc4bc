// stream_of: a memory stream that holds the given bytes, as the readers under test take their input.
#pragma once

#include <string_view>

#include "core/memory_stream.h"

namespace kelvane::test_support {

inline memory_stream stream_of(std::string_view bytes)
{
    memory_stream stream;
    stream.append(bytes.data(), bytes.size());
    return stream;
}

}  // namespace kelvane::test_support
