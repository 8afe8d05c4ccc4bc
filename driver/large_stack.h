// large_stack_thread: a thread whose stack size is chosen, far larger than the main one's where the work needs
// it, for the work that decodes tracks; run_on_stack, the work of a stream on a stack that holds its need.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "platform/memory_policy.h"

namespace kelvane {

// One started thread; join() waits for its work to end. Destruction joins too.
class large_stack_thread {
public:
    large_stack_thread() noexcept;
    // A thread to be started with a stack of stack_bytes.
    explicit large_stack_thread(std::size_t stack_bytes) noexcept;
    ~large_stack_thread();
    large_stack_thread(const large_stack_thread&) = delete;
    large_stack_thread& operator=(const large_stack_thread&) = delete;
    large_stack_thread(large_stack_thread&&) noexcept;
    large_stack_thread& operator=(large_stack_thread&&) noexcept;

    // Starts work on a new thread with a stack of the size given at construction (large_stack_bytes by
    // default). False, with the system's error text in error, when no such thread can be started; the work then
    // never runs. work must not throw.
    [[nodiscard]] bool start(std::function<void()> work, std::string& error);
    void join() noexcept;
    [[nodiscard]] std::size_t stack_bytes() const noexcept { return stack_bytes_; }

    struct state;  // the work and the system's handle; defined where the thread is made

private:
    std::size_t stack_bytes_ = large_stack_bytes;
    std::unique_ptr<state> state_;
};

// How the conversion starts its threads: the system's way, or a test's that refuses some.
class thread_starter {
public:
    virtual ~thread_starter() = default;
    [[nodiscard]] virtual bool start(large_stack_thread& thread, std::function<void()> work,
                                     std::string& error) const = 0;
};

// Starts every thread with large_stack_thread::start.
[[nodiscard]] const thread_starter& system_thread_starter() noexcept;

// Runs work on a thread of stack_bytes of its own, the caller waiting for it to end, what work throws thrown
// again on the caller. False, and work never runs, when that thread cannot be started or had.
[[nodiscard]] bool run_on_thread_of(std::size_t stack_bytes, const std::function<void()>& work);

// Runs work on the calling thread when its stack (own_stack bytes) holds stack_bytes, else by run_on_thread_of.
// Nothing is allocated on the way when the calling thread's stack holds it.
template <typename work_type>
[[nodiscard]] bool run_on_stack(std::size_t stack_bytes, std::size_t own_stack, work_type& work)
{
    if (stack_bytes <= own_stack) {
        work();
        return true;
    }
    // A reference_wrapper is held in the function itself: no storage is taken for it.
    return run_on_thread_of(stack_bytes, std::function<void()>(std::ref(work)));
}

}  // namespace kelvane
