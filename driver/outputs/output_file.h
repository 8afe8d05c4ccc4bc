// output_file: what the run asks of every output it registers: an open that keeps the bytes, the emptying once
// the folder is the run's, the close, and the file's own failure, recorded where it happened.
#pragma once

#include "platform/platform.h"

namespace kelvane {

class output_file {
public:
    virtual ~output_file() = default;
    // Opens the file, created when missing, its bytes kept; false when it cannot be opened.
    [[nodiscard]] virtual bool open(const platform::system_path& path) = 0;
    // Empties the file where it has a length (a device has none); false when that fails.
    [[nodiscard]] virtual bool clear() = 0;
    // Writes what waits and closes the file; a failure then is the file's.
    virtual void close() = 0;
    // True once the open, the emptying, a write that counts or the close failed.
    [[nodiscard]] virtual bool failed() const = 0;
    // The system's code for the first failure, 0 when it named none.
    [[nodiscard]] virtual int error() const = 0;
    // The system's descriptor while open, -1 before.
    [[nodiscard]] virtual int descriptor() const = 0;

protected:
    output_file() = default;
    output_file(const output_file&) = default;
    output_file& operator=(const output_file&) = default;
};

}  // namespace kelvane
