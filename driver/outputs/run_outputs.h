// run_outputs: the run's output files, opened together (created when missing, their bytes kept), the game folder
// locked for this run, and only then emptied: a run that cannot have every file, or finds the folder taken by
// another run, changes none of them.
#pragma once

#include "driver/outputs/index_file.h"
#include "driver/outputs/music_file.h"
#include "driver/outputs/output_paths.h"
#include "driver/outputs/output_writer.h"
#include "platform/platform.h"

namespace kelvane {

// Which of the outputs a failure names.
enum class output_file : unsigned char { music, index };

// What opening the outputs came to. error is the system's code (an errno code) where it gave one.
struct output_opening {
    enum class status : unsigned char {
        opened,       // every file open, empty, and the folder this run's
        not_created,  // file could not be opened or emptied
        busy,         // another run holds the folder: nothing was changed
    };
    status what = status::opened;
    output_file file = output_file::music;
    int error = 0;
    [[nodiscard]] explicit operator bool() const noexcept { return what == status::opened; }
};

class run_outputs {
public:
    explicit run_outputs(const output_writer& writer) : music(writer), index(writer) {}
    ~run_outputs() { close(); }
    run_outputs(const run_outputs&) = delete;
    run_outputs& operator=(const run_outputs&) = delete;

    // Opens music.dat, takes the folder's lock (where the file system keeps one; on Windows it lives with
    // music.dat's handle), opens the other files, and only then empties every file. On anything but opened, every
    // file is closed again as it was found (one that was missing is left created, empty).
    [[nodiscard]] output_opening open(const output_paths& paths);
    // Closes every file, the index first (its last line flushed), then lets the folder go.
    void close();

    music_file music;
    index_file index;

private:
    platform::folder_lock lock_;
};

}  // namespace kelvane
