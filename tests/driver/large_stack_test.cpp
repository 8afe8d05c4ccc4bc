// large_stack_thread: the work runs on a stack of the large size, and join() waits for it to end.
#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <string>

#include "driver/large_stack.h"

namespace kelvane {
namespace {

// Asks the running thread for its real attributes through a GNU extension. If that fails the
// result is 0, which falls short of the expected minimum and fails the test.
std::size_t current_stack_size()
{
    pthread_attr_t attributes;
    std::size_t size = 0;
    if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
        pthread_attr_getstacksize(&attributes, &size);
        pthread_attr_destroy(&attributes);
    }
    return size;
}

TEST(large_stack_test, runs_the_work_on_a_large_stack_and_join_waits_for_it)
{
    std::atomic<std::size_t> stack_size{0};
    large_stack_thread thread;
    std::string error;
    ASSERT_TRUE(thread.start([&] { stack_size = current_stack_size(); }, error)) << error;
    // Ownership moves while the work may still be running, so the join must work through the new
    // object. The load below relies on it, as the work writes to a local by reference.
    large_stack_thread moved = std::move(thread);
    moved.join();
    EXPECT_GE(stack_size.load(), large_stack_bytes);
}

TEST(large_stack_test, the_system_starter_starts_threads_that_destruction_joins)
{
    // Declared outside the block because both threads write to it until their destructors join
    // them at the closing brace.
    std::atomic<int> runs{0};
    {
        large_stack_thread first;
        large_stack_thread second;
        std::string error;
        ASSERT_TRUE(system_thread_starter().start(first, [&] { ++runs; }, error)) << error;
        ASSERT_TRUE(system_thread_starter().start(second, [&] { ++runs; }, error)) << error;
    }
    EXPECT_EQ(runs.load(), 2);
}

}  // namespace
}  // namespace kelvane
