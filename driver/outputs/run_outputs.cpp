// run_outputs: open, lock, empty, in that order, each step for every file before the next.
#include "driver/outputs/run_outputs.h"

namespace kelvane {

output_opening run_outputs::open(const output_paths& paths)
{
    using status = output_opening::status;
    const auto refuse = [this](output_opening opening) {
        close();
        return opening;
    };
    if (!music.open(paths.music)) {
        return refuse({status::not_created, output_file::music, music.error()});
    }
    // Nothing is emptied before the lock is held: a second run on the folder finds the first's files as they are.
    if (platform::lock_folder(paths.folder, music.descriptor(), lock_) == platform::lock_state::busy) {
        return refuse({status::busy, output_file::music, 0});
    }
    if (!index.open(paths.index)) {
        return refuse({status::not_created, output_file::index, index.error()});
    }
    if (!music.clear()) {
        return refuse({status::not_created, output_file::music, music.error()});
    }
    if (!index.clear()) {
        return refuse({status::not_created, output_file::index, index.error()});
    }
    return {};
}

void run_outputs::close()
{
    index.close();
    music.close();
    lock_.release();
}

}  // namespace kelvane
