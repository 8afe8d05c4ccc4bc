// storage_gate: asked before the run takes storage for an entry's bytes, a track's PCM or the music list's titles.
#pragma once

#include <cstddef>

namespace kelvane {

// titles: the music list's keys and titles, held for the whole run.
enum class storage_use { entry, pcm, titles };

// The run's own gate admits every request and leaves it to the allocation itself to fail. Tests refuse chosen
// requests through a gate of their own, as a real shortage would, without starving the whole process.
// Called from several threads at once: an implementation keeps no unguarded state.
class storage_gate {
public:
    virtual ~storage_gate() = default;
    [[nodiscard]] virtual bool admit(storage_use use, std::size_t bytes) const noexcept = 0;
};

// The gate that admits everything.
[[nodiscard]] const storage_gate& open_gate() noexcept;

}  // namespace kelvane
