// large_stack_thread over the system's threads, whose stack size can be chosen (std::thread has no such setting).
#include "driver/large_stack.h"

#include <cstdint>
#include <exception>
#include <new>
#include <utility>

#include "platform/platform.h"

namespace kelvane {

// Runs a given function on a system thread with a chosen stack size and waits for it to end. The
// function, the thread's handle and a running flag share one heap record, which the new thread
// reaches through a raw pointer. That record has to outlive the thread, so a restart, a move
// assignment and destruction each join the old thread before its record is freed.
struct large_stack_thread::state {
    std::function<void()> work;
    std::uintptr_t thread = 0;
    bool running = false;
};

namespace {

void run_work(void* argument)
{
    static_cast<large_stack_thread::state*>(argument)->work();
}

class system_starter final : public thread_starter {
public:
    [[nodiscard]] bool start(large_stack_thread& thread, std::function<void()> work,
                             std::string& error) const override
    {
        return thread.start(std::move(work), error);
    }
};

}  // namespace

large_stack_thread::large_stack_thread() noexcept = default;

large_stack_thread::large_stack_thread(std::size_t stack_bytes) noexcept : stack_bytes_(stack_bytes) {}

large_stack_thread::~large_stack_thread()
{
    join();
}

// The record keeps its address when its owner moves, so a thread already running still holds a
// valid pointer to it. other is left with no thread to join.
large_stack_thread::large_stack_thread(large_stack_thread&& other) noexcept
    : stack_bytes_(other.stack_bytes_), state_(std::move(other.state_))
{
}

large_stack_thread& large_stack_thread::operator=(large_stack_thread&& other) noexcept
{
    if (this != &other) {
        join();
        stack_bytes_ = other.stack_bytes_;
        state_ = std::move(other.state_);
    }
    return *this;
}

bool large_stack_thread::start(std::function<void()> work, std::string& error)
{
    join();
    auto started = std::make_unique<state>();
    started->work = std::move(work);
    // On refusal the local unique_ptr frees the record and state_ stays empty, so a later join has
    // nothing to wait for.
    if (!platform::start_thread(stack_bytes_, run_work, started.get(), started->thread, error)) {
        return false;
    }
    started->running = true;
    state_ = std::move(started);
    return true;
}

void large_stack_thread::join() noexcept
{
    if (state_ && state_->running) {
        platform::join_thread(state_->thread);
        state_->running = false;
    }
    state_.reset();
}

const thread_starter& system_thread_starter() noexcept
{
    static const system_starter starter;
    return starter;
}

bool run_on_thread_of(std::size_t stack_bytes, const std::function<void()>& work)
{
    std::exception_ptr thrown;
    large_stack_thread thread(stack_bytes);
    try {
        std::string ignored;
        if (!thread.start(
                [&] {
                    // Nothing may leave the thread's function. Catching here also keeps a
                    // bad_alloc thrown by work apart from one met while starting the thread: the
                    // first is rethrown to the caller, the second returns false.
                    try {
                        work();
                    } catch (...) {
                        thrown = std::current_exception();
                    }
                },
                ignored)) {
            return false;
        }
    } catch (const std::bad_alloc&) {
        return false;  // the thread's record or its error text could not be had: nothing ran
    }
    // thrown may be read only after this, when the other thread can no longer write it.
    thread.join();
    if (thrown) {
        std::rethrow_exception(thrown);
    }
    return true;
}

}  // namespace kelvane
