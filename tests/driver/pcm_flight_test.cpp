// pcm_flight: the count and the budget of PCM held at once, the larger track alone, the retry alone after a
// refusal, and the end of every wait when the conversion stops early.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "driver/pcm_flight.h"

namespace kelvane {
namespace {

using namespace std::chrono_literals;

// Refuses PCM storage of one size: always, or only the first time it is asked for.
class refusing_gate final : public storage_gate {
public:
    refusing_gate(std::size_t bytes, bool once) : bytes_(bytes), once_(once) {}
    [[nodiscard]] bool admit(storage_use use, std::size_t bytes) const noexcept override
    {
        // Only a request for PCM storage of exactly bytes_ can be refused, so tracks of other
        // sizes in the same test are admitted.
        if (use != storage_use::pcm || bytes != bytes_) {
            return true;
        }
        // With once_ set, the first matching request reads 0 and is refused, and the second reads
        // 1 and is admitted. Without it the counter is never touched and each matching request is
        // refused.
        return once_ && refusals_.fetch_add(1) > 0;
    }

private:
    std::size_t bytes_;
    bool once_;
    mutable std::atomic<int> refusals_{0};
};

TEST(pcm_flight_test, holds_at_most_the_count_and_the_budget_and_a_larger_track_alone)
{
    constexpr std::size_t max_tracks = 3;
    constexpr std::uint64_t budget = 1000;
    // Three tracks can fit together (400 + 300 + 200 = 900), 999 + 1 meets the budget exactly, and
    // 2500 alone exceeds it.
    const std::vector<std::uint32_t> sizes{400, 300, 200, 600, 0, 2500, 100, 500, 500, 999, 1, 300, 700, 250};
    pcm_flight flight(max_tracks, budget, open_gate());
    std::atomic<int> holding{0};
    std::atomic<bool> large_shared{false};
    std::vector<std::thread> tracks;
    for (std::size_t order = 0; order < sizes.size(); ++order) {
        // The order is captured by value because the loop goes on changing it while the threads
        // run.
        tracks.emplace_back([&, order] {
            pcm_buffer* storage = nullptr;
            ASSERT_TRUE(flight.admit(order, sizes[order], storage));
            const bool large = sizes[order] > budget;
            // Tested before this track counts itself, so any holder seen here is another track;
            // the test after the sleep expects 1, this track alone, and catches one admitted
            // meanwhile.
            if (large && holding.load() != 0) {
                large_shared = true;
            }
            ++holding;
            std::this_thread::sleep_for(2ms);
            if (large && holding.load() != 1) {
                large_shared = true;
            }
            // Lowered before the release: the other way round, a track admitted into the freed
            // room could still see this one counted and report a false overlap.
            --holding;
            flight.release(storage, sizes[order]);
        });
    }
    for (std::thread& track : tracks) {
        track.join();
    }
    EXPECT_LE(flight.peak_tracks(), max_tracks);
    EXPECT_GE(flight.peak_tracks(), 2u) << "tracks that fit together are held together";
    EXPECT_EQ(flight.peak_bytes(), 2500u) << "the larger track, alone";
    EXPECT_FALSE(large_shared) << "the track larger than the budget ran with another";
}

TEST(pcm_flight_test, a_refusal_while_others_hold_is_asked_again_alone_and_counts_only_then)
{
    {
        const refusing_gate once(500, true);
        // Four tracks and an unlimited budget leave the gate's refusal as the only reason for the
        // second track to wait.
        pcm_flight flight(4, UINT64_MAX, once);
        pcm_buffer* first = nullptr;
        ASSERT_TRUE(flight.admit(0, 100, first));
        // The release needs a thread of its own, since this one blocks in admit for track 1 until
        // the first storage is given back.
        std::thread releaser([&] {
            std::this_thread::sleep_for(20ms);
            flight.release(first, 100);
        });
        pcm_buffer* second = nullptr;
        EXPECT_TRUE(flight.admit(1, 500, second)) << "asked again once the first track was written";
        releaser.join();
        ASSERT_NE(second, nullptr);
        flight.release(second, 500);
    }
    {
        const refusing_gate always(500, false);
        pcm_flight flight(4, UINT64_MAX, always);
        pcm_buffer* storage = nullptr;
        EXPECT_TRUE(flight.admit(0, 500, storage).is_no_memory()) << "alone, the refusal counts";
        EXPECT_TRUE(flight.admit(1, 100, storage)) << "and the turn passed on";
        flight.release(storage, 100);
        // Track 2 never asks for storage, so its turn is passed to let track 3 be admitted.
        flight.pass(2);
        EXPECT_TRUE(flight.admit(3, 0, storage));
        EXPECT_EQ(storage, nullptr) << "a track of no samples holds nothing";
    }
}

TEST(pcm_flight_test, abandon_ends_the_waits_of_turns_and_of_room)
{
    // With room for one track, track 1 has its turn but no room while the first is held; track 5
    // waits for its turn, as tracks 2 to 4 never come.
    pcm_flight flight(1, UINT64_MAX, open_gate());
    pcm_buffer* first = nullptr;
    ASSERT_TRUE(flight.admit(0, 100, first));
    std::atomic<int> refused{0};
    std::thread waiting_for_room([&] {
        pcm_buffer* storage = nullptr;
        refused += flight.admit(1, 100, storage).is_no_memory() ? 1 : 0;
    });
    std::thread waiting_for_turn([&] {
        pcm_buffer* storage = nullptr;
        refused += flight.admit(5, 100, storage).is_no_memory() ? 1 : 0;
    });
    // Gives both threads time to be waiting before the abandon.
    std::this_thread::sleep_for(20ms);
    flight.abandon();
    waiting_for_room.join();
    waiting_for_turn.join();
    EXPECT_EQ(refused.load(), 2);
    flight.release(first, 100);
}

}  // namespace
}  // namespace kelvane
