// index_output: line feeds out as 0D 0A, everything else as it is.
#include "driver/index_output.h"

#include "platform/platform.h"

namespace kelvane {

bool index_output::open(const platform::system_path& path)
{
    return platform::open_output_stream(stream_, path);
}

bool index_output::open(const std::string& path)
{
    stream_.open(path, std::ios_base::out | std::ios_base::binary | std::ios_base::trunc);
    return stream_.is_open() && stream_.good();
}

void index_output::write(std::string_view bytes)
{
    std::size_t start = 0;
    while (start < bytes.size()) {
        const std::size_t line_feed = bytes.find('\n', start);
        const std::size_t end = line_feed == std::string_view::npos ? bytes.size() : line_feed;
        stream_.write(bytes.data() + start, static_cast<std::streamsize>(end - start));
        if (line_feed == std::string_view::npos) {
            break;
        }
        stream_.write("\r\n", 2);
        start = line_feed + 1;
    }
}

void index_output::flush()
{
    stream_.flush();
}

void index_output::close()
{
    if (stream_.is_open()) {
        stream_.close();
    }
}

}  // namespace kelvane
