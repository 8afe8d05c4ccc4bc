// call_on_large_stack: the work's status and its exceptions reach the caller as if it had run there.
#include <gtest/gtest.h>

#include <new>

#include "driver/large_stack.h"

namespace kelvane {
namespace {

TEST(large_stack_test, passes_back_the_status_and_rethrows_what_the_work_throws)
{
    EXPECT_EQ(call_on_large_stack([] { return 0; }), 0);
    EXPECT_EQ(call_on_large_stack([] { return 1; }), 1);
    EXPECT_THROW((void)call_on_large_stack([]() -> int { throw std::bad_alloc(); }), std::bad_alloc);
}

}  // namespace
}  // namespace kelvane
