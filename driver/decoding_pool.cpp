// decoding_pool: one queue and one finished flag per job, under one mutex.
#include "driver/decoding_pool.h"

#include <utility>

namespace kelvane {

// Runs numbered jobs on worker threads. submit queues a number; a worker in work() takes the
// oldest, runs it with the mutex released, then records the outcome and wakes wait_finished. The
// flag and error slots are sized once here, so each job number must be below jobs.
decoding_pool::decoding_pool(std::size_t jobs, job_function run_job)
    : run_job_(std::move(run_job)), done_(jobs, 0), errors_(jobs)
{
}

decoding_pool::~decoding_pool()
{
    close();
}

std::size_t decoding_pool::start(std::size_t workers, const thread_starter& starter, std::string& error)
{
    // Reserved before any thread runs, so push_back needs no reallocation that could throw while
    // only the local owns a started thread.
    threads_.reserve(threads_.size() + workers);
    for (std::size_t i = 0; i < workers; ++i) {
        large_stack_thread thread;
        if (starter.start(thread, [this] { work(); }, error)) {
            threads_.push_back(std::move(thread));
        }
    }
    return threads_.size();
}

void decoding_pool::submit(std::size_t job)
{
    const std::lock_guard lock(mutex_);
    queue_.push_back(job);
    submitted_.notify_one();
}

void decoding_pool::wait_finished(std::size_t job)
{
    std::unique_lock lock(mutex_);
    finished_.wait(lock, [&] { return done_[job] != 0; });
    if (errors_[job]) {
        std::rethrow_exception(errors_[job]);
    }
}

void decoding_pool::close() noexcept
{
    {
        const std::lock_guard lock(mutex_);
        closing_ = true;
        submitted_.notify_all();
    }
    // Joined with the mutex released, since workers need it to finish.
    for (large_stack_thread& thread : threads_) {
        thread.join();
    }
    threads_.clear();
}

void decoding_pool::work() noexcept
{
    for (;;) {
        std::size_t job = 0;
        {
            std::unique_lock lock(mutex_);
            submitted_.wait(lock, [&] { return closing_ || !queue_.empty(); });
            // Closing alone does not end a worker: with three jobs still queued, all three are
            // taken first.
            if (queue_.empty()) {
                return;
            }
            job = queue_.front();
            queue_.pop_front();
        }
        std::exception_ptr error;
        try {
            run_job_(job);
        } catch (...) {
            error = std::current_exception();
        }
        const std::lock_guard lock(mutex_);
        done_[job] = 1;
        errors_[job] = error;
        // Waiters may want different jobs, so all recheck their own flag.
        finished_.notify_all();
    }
}

}  // namespace kelvane
