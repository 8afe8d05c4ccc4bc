// open_gate: the run's own storage gate.
#include "core/storage_gate.h"

namespace kelvane {
namespace {

class admit_all final : public storage_gate {
public:
    [[nodiscard]] bool admit(storage_use /*use*/, std::size_t /*bytes*/) const noexcept override { return true; }
};

}  // namespace

const storage_gate& open_gate() noexcept
{
    static const admit_all gate;
    return gate;
}

}  // namespace kelvane
