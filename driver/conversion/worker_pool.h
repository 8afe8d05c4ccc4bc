// worker_pool: large-stack threads started as the queued work asks for them, two lanes of work, and the stop.
// It runs closures and knows nothing of what they do.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "driver/large_stack.h"

namespace kelvane {

enum class lane : unsigned char {
    urgent,  // taken first: work that the order of the run waits for
    normal,
};

class worker_pool {
public:
    // At most max_workers threads, started through starter; taken is called (outside the pool's lock) each time
    // a worker takes work, so that whoever waits for the queue to shorten hears of it.
    // growing is called before the pool takes room to keep one more thread (tests make it throw std::bad_alloc).
    // Each thread has a stack of stack_bytes.
    worker_pool(std::size_t max_workers, const thread_starter& starter, std::function<void()> taken,
                std::function<void()> growing = {}, std::size_t stack_bytes = large_stack_bytes);
    worker_pool(const worker_pool&) = delete;
    worker_pool& operator=(const worker_pool&) = delete;
    ~worker_pool() { stop(); }

    // Starts one more worker; false, with the system's error text, when it cannot be started or kept (the room to
    // keep it is taken before it starts, so that nothing can fail once it runs).
    [[nodiscard]] bool start_worker(std::string& error);
    // Whether work waits that the idle workers cannot take, and another worker may be tried: fewer than the count
    // run, and none failed to start.
    [[nodiscard]] bool wants_worker() const;
    // Starts workers while wants_worker(); after one cannot be started, no more are tried.
    void start_wanted();
    void submit(lane which, std::function<void()> work);
    [[nodiscard]] std::size_t queued(lane which) const;
    // The workers started so far (none ends before the stop).
    [[nodiscard]] std::size_t started() const noexcept { return threads_.size(); }

    // From inside a piece of work: runs work once no other worker runs anything, with no other starting until it
    // is done; at most one worker at a time. Returns false without running it when the pool is stopping.
    bool run_alone(const std::function<void()>& work);

    // Work not yet taken is dropped; work that runs finishes first.
    void stop() noexcept;

private:
    void serve() noexcept;

    const std::size_t max_workers_;
    const std::size_t stack_bytes_;
    const thread_starter& starter_;
    const std::function<void()> taken_;
    const std::function<void()> growing_;
    bool refused_ = false;                // the coordinator's own: a start failed
    std::vector<large_stack_thread> threads_;  // the coordinator's own

    // Guards the queue: the lanes, and who takes from them (idle and busy workers, the turn of one alone).
    mutable std::mutex queue_mutex_;
    std::condition_variable work_ready_;  // idle workers wait for work or the stop
    std::condition_variable alone_turn_;  // a worker waits for the others to finish before it runs alone
    std::deque<std::function<void()>> urgent_;
    std::deque<std::function<void()>> normal_;
    std::size_t idle_ = 0;
    std::size_t busy_ = 0;
    std::size_t alone_wanted_ = 0;
    bool alone_running_ = false;
    bool stopping_ = false;
};

}  // namespace kelvane
