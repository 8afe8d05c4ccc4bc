// The folder lock on Linux: one holder at a time, whatever the name the folder is reached by, free again once let
// go; a folder that cannot be opened keeps no lock.
#include <gtest/gtest.h>

#include <unistd.h>

#include "platform/platform.h"
#include "tools/fixtures/scratch_folder.h"

namespace kelvane::platform {
namespace {

TEST(folder_lock_test, one_holder_at_a_time_under_any_name_and_free_once_let_go)
{
    const fixtures::scratch_folder folder;
    const fixtures::scratch_folder other;
    const std::string link = other.file("link");
    ASSERT_EQ(symlink(folder.path().c_str(), link.c_str()), 0);
    folder_lock first;
    folder_lock second;
    ASSERT_EQ(lock_folder({L"", folder.path()}, -1, first), lock_state::held);
    EXPECT_EQ(lock_folder({L"", folder.path()}, -1, second), lock_state::busy);
    EXPECT_EQ(lock_folder({L"", link}, -1, second), lock_state::busy) << "the same folder by another name";
    EXPECT_EQ(lock_folder({L"", other.path()}, -1, second), lock_state::held) << "another folder is free";
    first.release();
    EXPECT_EQ(lock_folder({L"", folder.path()}, -1, first), lock_state::held);
    folder_lock moved = std::move(first);
    EXPECT_EQ(lock_folder({L"", folder.path()}, -1, first), lock_state::busy) << "the move carries the lock";

    EXPECT_EQ(lock_folder({L"", folder.file("missing")}, -1, second), lock_state::unsupported);
}

}  // namespace
}  // namespace kelvane::platform
