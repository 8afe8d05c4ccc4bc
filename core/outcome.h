// outcome: what an operation that needs storage came to: done, failed on its data or file, or short of memory;
// and or_no_memory, the one place where a failed allocation becomes a result.
#pragma once

#include <new>
#include <utility>

namespace kelvane {

// A failure of the data and a shortage of memory end a track alike, but only the second makes the run
// incomplete: the run reports it in its status, and a parallel run retries it when less is in flight.
class [[nodiscard]] outcome {
public:
    enum class kind : unsigned char { done, failed, no_memory };

    // NOLINTNEXTLINE: implicit, so that `return outcome::done;` reads well
    constexpr outcome(kind k, int error = 0) noexcept : kind_(k), error_(error) {}

    static constexpr kind done = kind::done;
    static constexpr kind failed = kind::failed;
    static constexpr kind no_memory = kind::no_memory;

    [[nodiscard]] constexpr explicit operator bool() const noexcept { return kind_ == kind::done; }
    [[nodiscard]] constexpr bool is_no_memory() const noexcept { return kind_ == kind::no_memory; }
    [[nodiscard]] constexpr kind value() const noexcept { return kind_; }
    // Failed on its file: the system's code for it, recorded where the call failed (0 when it named none, and
    // for a failure of the data).
    [[nodiscard]] constexpr int error() const noexcept { return error_; }
    // What the operations came to; the reasons are not compared.
    [[nodiscard]] friend constexpr bool operator==(outcome a, outcome b) noexcept { return a.kind_ == b.kind_; }

private:
    kind kind_;
    int error_ = 0;
};

// What work returned, or shortage when an allocation on its way failed (std::bad_alloc): the storage it had taken
// is released with its scope, so that no caller needs a handler of its own.
template <typename result_type, typename work_function>
[[nodiscard]] result_type or_no_memory(work_function&& work, result_type shortage)
{
    try {
        return std::forward<work_function>(work)();
    } catch (const std::bad_alloc&) {
        return shortage;
    }
}

}  // namespace kelvane
