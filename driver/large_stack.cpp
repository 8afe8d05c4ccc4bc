// large_stack_thread over POSIX threads, whose stack size can be chosen (std::thread has no such setting).
#include "driver/large_stack.h"

#include <pthread.h>
#include <system_error>
#include <utility>

namespace kelvane {

// Runs one piece of work on a POSIX thread with the enlarged stack. start() puts the work and the
// handle in a heap block and passes its plain address to the thread, so moving the owner leaves
// that address good. join() waits for the thread before it frees the block.
struct large_stack_thread::state {
    std::function<void()> work;
    pthread_t thread{};
    bool running = false;
};

namespace {

void* run_work(void* argument)
{
    static_cast<large_stack_thread::state*>(argument)->work();
    return nullptr;
}

class posix_starter final : public thread_starter {
public:
    [[nodiscard]] bool start(large_stack_thread& thread, std::function<void()> work,
                             std::string& error) const override
    {
        return thread.start(std::move(work), error);
    }
};

}  // namespace

large_stack_thread::large_stack_thread() noexcept = default;

large_stack_thread::~large_stack_thread()
{
    join();
}

large_stack_thread::large_stack_thread(large_stack_thread&&) noexcept = default;

large_stack_thread& large_stack_thread::operator=(large_stack_thread&& other) noexcept
{
    if (this != &other) {
        // Replacing state_ frees the old block, from which a thread still running would be
        // executing its work.
        join();
        state_ = std::move(other.state_);
    }
    return *this;
}

bool large_stack_thread::start(std::function<void()> work, std::string& error)
{
    join();
    auto started = std::make_unique<state>();
    started->work = std::move(work);
    pthread_attr_t attributes;
    int code = pthread_attr_init(&attributes);
    if (code == 0) {
        code = pthread_attr_setstacksize(&attributes, large_stack_bytes);
        if (code == 0) {
            // The new thread may run before this call returns, so work is already in its block.
            code = pthread_create(&started->thread, &attributes, run_work, started.get());
        }
        pthread_attr_destroy(&attributes);
    }
    if (code != 0) {
        // The pthread calls return their error code instead of setting errno. state_ stays empty
        // here, and the work is destroyed with started.
        error = std::generic_category().message(code);
        return false;
    }
    started->running = true;
    state_ = std::move(started);
    return true;
}

void large_stack_thread::join() noexcept
{
    if (state_ && state_->running) {
        pthread_join(state_->thread, nullptr);
        state_->running = false;
    }
    state_.reset();
}

const thread_starter& system_thread_starter() noexcept
{
    static const posix_starter starter;
    return starter;
}

}  // namespace kelvane
