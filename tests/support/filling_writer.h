// A file system that fills, for the index's writes: they take what room is left, then fail as a full disk's do.
#pragma once

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "driver/outputs/output_writer.h"

namespace kelvane::test_support {

class filling_index_writer final : public output_writer {
public:
    explicit filling_index_writer(std::size_t room) : left_(room) {}
    platform::transfer_result write(int descriptor, const void* bytes, std::size_t count) const override
    {
        const std::size_t taken = std::min(count, left_.load());
        if (taken == 0) {
            return {0, true, ENOSPC};
        }
        left_ -= taken;
        return output_writer::write(descriptor, bytes, taken);
    }
    // The file system is given room bytes more.
    void give_room(std::size_t room) const { left_ += room; }

private:
    mutable std::atomic<std::size_t> left_;  // the index is written by one thread at a time
};

}  // namespace kelvane::test_support
