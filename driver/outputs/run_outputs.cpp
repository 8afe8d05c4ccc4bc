// run_outputs: open, lock, empty, in that order, each step for every registered file before the next.
#include "driver/outputs/run_outputs.h"

namespace kelvane {

output_opening run_outputs::open(const output_paths& paths)
{
    using status = output_opening::status;
    const auto refuse = [this](output_opening opening) {
        close();
        return opening;
    };
    bool locked = false;
    for (const registered_output& row : registered_) {
        if (!row.output->open(paths.*row.path)) {
            return refuse({status::not_created, row.file, row.output->error()});
        }
        // Nothing is emptied before the lock is held: a second run on the folder finds the first's files as they
        // are.
        if (!locked) {
            locked = true;
            if (platform::lock_folder(paths.folder, row.output->descriptor(), lock_) == platform::lock_state::busy) {
                return refuse({status::busy, row.file, 0});
            }
        }
    }
    for (const registered_output& row : registered_) {
        if (!row.output->clear()) {
            return refuse({status::not_created, row.file, row.output->error()});
        }
    }
    return {};
}

void run_outputs::close()
{
    for (auto row = registered_.rbegin(); row != registered_.rend(); ++row) {
        row->output->close();
    }
    lock_.release();
}

output_failure run_outputs::first_failure() const
{
    for (const registered_output& row : registered_) {
        if (row.output->failed()) {
            return {true, row.file, row.output->error()};
        }
    }
    return {};
}

}  // namespace kelvane
