// worker_pool: one lock over the queue; each condition variable has one kind of waiter, told by the change it
// waits for.
#include "driver/conversion/worker_pool.h"

#include <cerrno>
#include <new>
#include <system_error>
#include <utility>

#include "core/outcome.h"

namespace kelvane {

// Runs queued closures on threads that start on demand and last until the stop. A submitted
// closure waits in its lane until an idle worker in serve() moves it out, releases the lock and
// runs it, so a closure may itself call back into the pool. The thread list and refused_ are used
// without the lock, so starting and stopping workers must stay on one thread.
worker_pool::worker_pool(std::size_t max_workers, const thread_starter& starter, std::function<void()> taken,
                         std::function<void()> growing, std::size_t stack_bytes)
    : max_workers_(max_workers < 1 ? 1 : max_workers), stack_bytes_(stack_bytes), starter_(starter),
      taken_(std::move(taken)),
      growing_(std::move(growing))
{
}

bool worker_pool::start_worker(std::string& error)
{
    const bool room = or_no_memory(
        [&] {
            if (growing_) {
                growing_();
            }
            threads_.reserve(threads_.size() + 1);
            return true;
        },
        false);
    if (!room) {
        error = std::generic_category().message(ENOMEM);
        refused_ = true;
        return false;
    }
    large_stack_thread thread(stack_bytes_);
    if (!starter_.start(thread, [this] { serve(); }, error)) {
        refused_ = true;
        return false;
    }
    threads_.push_back(std::move(thread));
    return true;
}

bool worker_pool::wants_worker() const
{
    if (refused_ || threads_.size() >= max_workers_) {
        return false;
    }
    const std::lock_guard lock(queue_mutex_);
    // With three closures queued and two workers idle, 3 > 2 asks for another thread; with two
    // queued, the idle ones suffice.
    return urgent_.size() + normal_.size() > idle_;
}

void worker_pool::start_wanted()
{
    while (wants_worker()) {
        std::string ignored;
        (void)start_worker(ignored);  // a worker that cannot be started is simply not there
    }
}

void worker_pool::submit(lane which, std::function<void()> work)
{
    const std::lock_guard lock(queue_mutex_);
    (which == lane::urgent ? urgent_ : normal_).push_back(std::move(work));
    work_ready_.notify_one();
}

std::size_t worker_pool::queued(lane which) const
{
    const std::lock_guard lock(queue_mutex_);
    return which == lane::urgent ? urgent_.size() : normal_.size();
}

void worker_pool::serve() noexcept
{
    std::unique_lock lock(queue_mutex_);
    for (;;) {
        ++idle_;
        // While alone_wanted_ is not zero, idle workers leave queued work alone; otherwise a
        // steady queue could keep busy_ above zero and run_alone() would never get its turn.
        work_ready_.wait(lock, [&] {
            return stopping_ || ((!urgent_.empty() || !normal_.empty()) && alone_wanted_ == 0);
        });
        --idle_;
        if (stopping_) {
            return;
        }
        std::deque<std::function<void()>>& from = urgent_.empty() ? normal_ : urgent_;
        const std::function<void()> work = std::move(from.front());
        from.pop_front();
        ++busy_;
        lock.unlock();
        taken_();
        work();
        lock.lock();
        --busy_;
        alone_turn_.notify_all();
    }
}

bool worker_pool::run_alone(const std::function<void()>& work)
{
    std::unique_lock lock(queue_mutex_);
    ++alone_wanted_;
    // The caller is itself counted busy, so it steps out of the count while it waits. If two
    // workers both ask, busy_ goes from 2 to 0 and one runs; the other waits until that one's
    // whole closure has ended.
    --busy_;
    alone_turn_.wait(lock, [&] { return stopping_ || (busy_ == 0 && !alone_running_); });
    // Restored even on a stop, because serve() takes this closure off the count when it returns.
    ++busy_;
    const bool run = !stopping_;
    alone_running_ = run;
    lock.unlock();
    if (run) {
        work();
    }
    lock.lock();
    alone_running_ = false;
    --alone_wanted_;
    alone_turn_.notify_all();
    work_ready_.notify_all();
    return run;
}

void worker_pool::stop() noexcept
{
    {
        const std::lock_guard lock(queue_mutex_);
        stopping_ = true;
        urgent_.clear();
        normal_.clear();
        work_ready_.notify_all();
        alone_turn_.notify_all();
    }
    // Joined with the lock released: a worker needs it to leave its closure and see stopping_.
    for (large_stack_thread& thread : threads_) {
        thread.join();
    }
    threads_.clear();
}

}  // namespace kelvane
