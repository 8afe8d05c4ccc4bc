// decoding_pool: the conversion's workers, each on a thread with the large stack, taking tracks in key order.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "driver/large_stack.h"

namespace kelvane {

// Jobs are numbered 0 .. count - 1 and taken first in, first out, so that a job is always begun before any job
// submitted after it. Destruction lets the workers finish what was submitted and joins them.
class decoding_pool {
public:
    using job_function = std::function<void(std::size_t job)>;

    decoding_pool(std::size_t jobs, job_function run_job);
    ~decoding_pool();
    decoding_pool(const decoding_pool&) = delete;
    decoding_pool& operator=(const decoding_pool&) = delete;

    // Starts up to workers threads through starter and returns how many started; error holds the reason the
    // last refused one gave. A worker that cannot be started is simply not there.
    std::size_t start(std::size_t workers, const thread_starter& starter, std::string& error);
    void submit(std::size_t job);
    // Waits until job has run. An exception that a job threw is rethrown here, for the job that threw it.
    void wait_finished(std::size_t job);
    // Lets the workers end once the submitted jobs have run, and waits for them.
    void close() noexcept;

private:
    void work() noexcept;

    job_function run_job_;
    std::mutex mutex_;
    std::condition_variable submitted_;
    std::condition_variable finished_;
    std::deque<std::size_t> queue_;
    std::vector<char> done_;
    std::vector<std::exception_ptr> errors_;
    bool closing_ = false;
    std::vector<large_stack_thread> threads_;
};

}  // namespace kelvane
