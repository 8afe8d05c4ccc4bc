// allocation_probe: the points where the conversion takes storage that a shortage must not turn into the end of
// the process; a test's probe throws std::bad_alloc at one of them, as a failed allocation there would.
#pragma once

namespace kelvane {

enum class allocation_site : unsigned char {
    joint_tail,       // a worker: the frames a piece decodes past its end
    completion_slot,  // the coordinator: the slot a task's result comes back in, and the task's closure
    worker_record,    // the coordinator: the room to keep one more worker (the pool's threads, its charge)
};

class allocation_probe {
public:
    virtual ~allocation_probe() = default;
    // Called just before the storage of site is taken; may throw std::bad_alloc.
    virtual void allocating(allocation_site /*site*/) const {}
};

}  // namespace kelvane
