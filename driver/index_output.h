// index_output: the text stream of titles_th105.txt, whose every line feed is stored as 0D 0A.
#pragma once

#include <string>
#include <string_view>

#include "platform/platform.h"

namespace kelvane {

// The file is written raw on every system: the translation that a Windows text stream makes is made here, for
// every line feed written, one inside a title included. No other byte changes. Bytes wait in memory until a
// flush or the close, as a file stream's would.
class index_output {
public:
    index_output() = default;
    index_output(const index_output&) = delete;
    index_output& operator=(const index_output&) = delete;
    ~index_output();

    // Creates the file or truncates it to length 0; false when it cannot be opened. A narrow path goes to the
    // system as it is.
    [[nodiscard]] bool open(const platform::system_path& path);
    [[nodiscard]] bool open(const std::string& path);
    void write(std::string_view bytes);
    void flush();
    void close();
    // True once the open, any write, flush or close has failed; it stays so.
    [[nodiscard]] bool failed() const { return failed_; }
    // The system's code for the first failure (platform::last_file_error), 0 when it gave none.
    [[nodiscard]] int error() const { return error_; }

private:
    bool take(int descriptor);
    void fail(int error);

    int descriptor_ = -1;
    std::string pending_;
    bool failed_ = false;
    int error_ = 0;
};

}  // namespace kelvane
