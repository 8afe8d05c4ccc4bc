// run_outputs: the run's output files, each registered once with the name failures give it, opened together
// (created when missing, their bytes kept), the game folder locked for this run, and only then emptied: a run that
// cannot have every file, or finds the folder taken by another run, changes none of them.
#pragma once

#include <array>

#include "driver/outputs/index_file.h"
#include "driver/outputs/music_file.h"
#include "driver/outputs/output_file.h"
#include "driver/outputs/output_paths.h"
#include "driver/outputs/output_writer.h"
#include "driver/run_file.h"
#include "platform/platform.h"

namespace kelvane {

// What opening the outputs came to: for not_created, which file and the system's code (an errno code) where it
// gave one.
struct output_opening {
    enum class status : unsigned char {
        opened,       // every file open, empty, and the folder this run's
        not_created,  // file could not be opened or emptied
        busy,         // another run holds the folder: nothing was changed
    };
    status what = status::opened;
    run_file file = run_file::music;
    int error = 0;
    [[nodiscard]] explicit operator bool() const noexcept { return what == status::opened; }
};

// A file's own failure, the first in registration order.
struct output_failure {
    bool failed = false;
    run_file file = run_file::music;
    int error = 0;
};

class run_outputs {
public:
    explicit run_outputs(const output_writer& writer) : music(writer), index(writer) {}
    ~run_outputs() { close(); }
    run_outputs(const run_outputs&) = delete;
    run_outputs& operator=(const run_outputs&) = delete;

    // Opens every file in registration order (music.dat first: on Windows the folder's lock lives with its
    // handle), takes the folder's lock once music.dat is open (where the file system keeps one), then opens the
    // others, and only then empties every file. On anything but opened, every file is closed again as it was found
    // (one that was missing is left created, empty).
    [[nodiscard]] output_opening open(const output_paths& paths);
    // Closes every file in the reverse order (the index, its last line flushed, before music.dat), then lets the
    // folder go.
    void close();
    // The first file, in registration order, whose open, emptying, counted write or close failed.
    [[nodiscard]] output_failure first_failure() const;

    music_file music;
    index_file index;

private:
    // One row an output: which file it is, where it lies, the file.
    struct registered_output {
        run_file file;
        platform::system_path output_paths::*path;
        output_file* output;
    };
    // Every output of the run, in the order they are opened, music.dat first.
    const std::array<registered_output, 2> registered_{{
        {run_file::music, &output_paths::music, &music},
        {run_file::index, &output_paths::index, &index},
    }};
    platform::folder_lock lock_;
};

}  // namespace kelvane
