// The worker pool: the lanes' order, workers started as the queued work asks for them up to the count, the turn
// of one worker alone, and the stop. Overlaps are made by latches, never by waiting.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "driver/conversion/worker_pool.h"

namespace kelvane {
namespace {

// Counts the threads started the system's way.
class counting_starter : public thread_starter {
public:
    bool start(large_stack_thread& thread, std::function<void()> work, std::string& error) const override
    {
        ++started;
        return system_thread_starter().start(thread, std::move(work), error);
    }
    mutable std::atomic<int> started{0};
};

TEST(worker_pool_test, urgent_work_goes_first_and_each_lane_in_its_order)
{
    std::mutex order_mutex;
    std::vector<int> order;
    std::latch all_done(5);
    std::atomic<int> takes{0};
    worker_pool pool(1, system_thread_starter(), [&] { ++takes; });
    const auto record = [&](int n) {
        return [&, n] {
            {
                const std::lock_guard lock(order_mutex);
                order.push_back(n);
            }
            all_done.count_down();
        };
    };
    // Queued before the one worker starts, so that it finds them all.
    pool.submit(lane::normal, record(1));
    pool.submit(lane::normal, record(2));
    pool.submit(lane::urgent, record(10));
    pool.submit(lane::normal, record(3));
    pool.submit(lane::urgent, record(11));
    EXPECT_EQ(pool.queued(lane::normal), 3u);
    EXPECT_EQ(pool.queued(lane::urgent), 2u);
    std::string error;
    ASSERT_TRUE(pool.start_worker(error)) << error;
    all_done.wait();
    pool.stop();
    EXPECT_EQ(order, (std::vector<int>{10, 11, 1, 2, 3}));
    EXPECT_EQ(takes.load(), 5) << "every take is told";
}

TEST(worker_pool_test, workers_start_while_queued_work_finds_none_idle_up_to_the_count)
{
    const counting_starter starter;
    worker_pool pool(2, starter, [] {});
    std::promise<void> gate;
    const std::shared_future<void> open = gate.get_future().share();
    std::latch done(5);
    for (int n = 0; n < 5; ++n) {
        pool.submit(lane::normal, [open, &done] {
            open.wait();
            done.count_down();
        });
    }
    pool.start_wanted();
    EXPECT_EQ(starter.started.load(), 2) << "the count is the limit";
    gate.set_value();
    done.wait();
    pool.start_wanted();
    EXPECT_EQ(starter.started.load(), 2) << "no work waits: no more workers";
}

TEST(worker_pool_test, work_run_alone_waits_for_the_others_to_finish)
{
    worker_pool pool(2, system_thread_starter(), [] {});
    std::string error;
    ASSERT_TRUE(pool.start_worker(error));
    ASSERT_TRUE(pool.start_worker(error));
    std::latch first_running(1);
    std::promise<void> gate;
    std::shared_future<void> open = gate.get_future().share();
    std::atomic<bool> first_done{false};
    std::atomic<bool> alone_saw_first_done{false};
    std::latch all_done(2);
    pool.submit(lane::normal, [&] {
        first_running.count_down();
        open.wait();
        first_done = true;
        all_done.count_down();
    });
    first_running.wait();
    pool.submit(lane::normal, [&] {
        EXPECT_TRUE(pool.run_alone([&] { alone_saw_first_done = first_done.load(); }));
        all_done.count_down();
    });
    gate.set_value();
    all_done.wait();
    EXPECT_TRUE(alone_saw_first_done.load());
}

// The room to keep a thread is taken before it starts: when it cannot be had, no thread starts (none is left to
// wait for work that never comes), the failure is told, and no other start is tried.
TEST(worker_pool_test, a_worker_whose_room_cannot_be_had_never_starts)
{
    const counting_starter starter;
    int growth = 0;
    worker_pool pool(4, starter, [] {}, [&] {
        if (++growth == 2) {
            throw std::bad_alloc();
        }
    });
    std::string error;
    ASSERT_TRUE(pool.start_worker(error)) << error;
    EXPECT_FALSE(pool.start_worker(error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(starter.started.load(), 1) << "the second thread was never started";
    pool.submit(lane::normal, [] {});
    EXPECT_FALSE(pool.wants_worker()) << "after a failed start, no more are tried";
    pool.stop();
}

TEST(worker_pool_test, the_stop_drops_work_not_yet_taken)
{
    std::atomic<int> ran{0};
    {
        worker_pool pool(4, system_thread_starter(), [] {});
        pool.submit(lane::normal, [&] { ++ran; });
        pool.submit(lane::urgent, [&] { ++ran; });
        pool.stop();
        EXPECT_EQ(pool.queued(lane::normal) + pool.queued(lane::urgent), 0u);
    }
    EXPECT_EQ(ran.load(), 0);
}

}  // namespace
}  // namespace kelvane
