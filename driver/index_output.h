// index_output: the text stream of titles_th105.txt, whose every line feed is stored as 0D 0A.
#pragma once

#include <fstream>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace kelvane {

// The stream is binary on every system: the translation that a Windows text stream makes is made here, for
// every line feed written, one inside a title included. No other byte changes.
class index_output {
public:
    // Creates the file or truncates it to length 0; false when it cannot be opened. A narrow path goes to the
    // system as it is.
    [[nodiscard]] bool open(const platform::system_path& path);
    [[nodiscard]] bool open(const std::string& path);
    void write(std::string_view bytes);
    void flush();
    void close();
    // True once any write, flush or close has failed; it stays so.
    [[nodiscard]] bool failed() const { return !stream_.good(); }

private:
    std::ofstream stream_;
};

}  // namespace kelvane
