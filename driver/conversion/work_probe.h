// work_probe: where a test may look in on the conversion's work: the points where it takes storage that a shortage
// must not turn into the end of the process (a test's probe throws std::bad_alloc at one of them, as a failed
// allocation there would), and each step of a decode. This class itself does nothing at any of them.
#pragma once

namespace kelvane {

enum class allocation_site : unsigned char {
    joint_tail,       // a worker: the frames a piece decodes past its end
    completion_slot,  // the coordinator: the slot a task's result comes back in, and the task's closure
    worker_record,    // the coordinator: the room to keep one more worker (the pool's threads, its charge)
};

class work_probe {
public:
    virtual ~work_probe() = default;
    // Called just before the storage of site is taken; may throw std::bad_alloc.
    virtual void allocating(allocation_site /*site*/) const {}
    // On a worker, once a step of a decode (a read into its buffer) is written, before the next one.
    virtual void decode_stepped() const {}
};

}  // namespace kelvane
