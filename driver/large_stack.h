// large_stack_thread: a thread whose stack is far larger than the main one, for the work that decodes tracks.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace kelvane {

// libvorbis builds a codebook's decode table with stack memory sized by the track's setup header (about 12
// bytes per codeword; a header may state up to 2^24 - 1 of them: some 200 MiB), far past the 8 MiB of the main
// thread. The stack is address space only: pages that the work never touches are never made resident.
inline constexpr std::size_t large_stack_bytes = std::size_t{256} << 20;

// One started thread; join() waits for its work to end. Destruction joins too.
class large_stack_thread {
public:
    large_stack_thread() noexcept;
    ~large_stack_thread();
    large_stack_thread(const large_stack_thread&) = delete;
    large_stack_thread& operator=(const large_stack_thread&) = delete;
    large_stack_thread(large_stack_thread&&) noexcept;
    large_stack_thread& operator=(large_stack_thread&&) noexcept;

    // Starts work on a new thread with a stack of large_stack_bytes. False, with the system's error text in
    // error, when no such thread can be started; the work then never runs. work must not throw.
    [[nodiscard]] bool start(std::function<void()> work, std::string& error);
    void join() noexcept;

    struct state;  // the work and the system's handle; defined where the thread is made

private:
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

}  // namespace kelvane
