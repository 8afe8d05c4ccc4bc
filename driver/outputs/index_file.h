// index_file: titles_th105.txt, its header and one line per track, as a text stream whose every line feed is
// stored as 0D 0A.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "audio/loop_points.h"
#include "driver/outputs/output_file.h"
#include "driver/outputs/output_writer.h"
#include "platform/platform.h"

namespace kelvane {

// The file is written raw on every system: the translation that a Windows text stream makes is made here, for
// every line feed written, one inside a title included. No other byte changes. Bytes wait in memory until a
// flush or the close, as a file stream's would.
// The index's header line, code page 932: @th105\music.dat,東方緋想天　～ Scarlet Weather Rhapsody
inline constexpr std::string_view index_header =
    "@th105\x5cmusic.dat,\x93\x8c\x95\xfb\x94\xea\x91z\x93V\x81@\x81` Scarlet Weather Rhapsody";

class index_file final : public output_file {
public:
    index_file() = default;
    explicit index_file(const output_writer& writer) : writer_(&writer) {}
    index_file(const index_file&) = delete;
    index_file& operator=(const index_file&) = delete;
    ~index_file() override;

    // Opens the file, created when missing, its bytes kept; false when it cannot be opened. A narrow path goes to
    // the system as it is.
    [[nodiscard]] bool open(const platform::system_path& path) override;
    [[nodiscard]] bool open(const std::string& path);
    // Empties the file where it has a length (a device has none); false when that fails, which counts as the
    // file's failure.
    [[nodiscard]] bool clear() override;
    void write(std::string_view bytes);
    // The header line, flushed.
    void write_header();
    // "offset,intro,loop,title" with the numbers as 8 lowercase hex digits, then a line feed; flushed.
    void write_line(std::uint32_t track_offset, const loop_points& points, const std::string& title);
    // Every line is flushed whole or not at all: a flush that fails cuts the file back to the end of the last
    // line flushed (where it is a regular file longer than that), so that no partial line stays in it.
    void flush();
    void close() override;
    // True once the open, any write, flush or close has failed; it stays so.
    [[nodiscard]] bool failed() const override { return failed_; }
    // The system's code for the first failure, as the failing call gave it; 0 when it gave none.
    [[nodiscard]] int error() const override { return error_; }
    // The system's descriptor while open, -1 before.
    [[nodiscard]] int descriptor() const override { return descriptor_; }
    // After a failed flush that was cut back, the failure forgotten and the file's position at its end, so
    // that the line can be written again; false when the file could not be cut back or put there.
    [[nodiscard]] bool forget_failure();

private:
    bool take(platform::opened_file file);
    void fail(int error);
    void cut_back();

    const output_writer* writer_ = &system_output_writer();
    int descriptor_ = -1;
    std::uint64_t flushed_ = 0;  // the bytes of the lines flushed whole
    bool cut_ = false;           // the last failed flush left the file at flushed_
    std::string pending_;
    bool failed_ = false;
    int error_ = 0;
};

}  // namespace kelvane
