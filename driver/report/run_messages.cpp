// run_messages: the one message with a part the system gives.
#include "driver/report/run_messages.h"

namespace kelvane {

std::string no_worker_message(std::size_t stack_bytes, const std::string& error)
{
    return "kelvane: no decoding thread could be started (a thread with a " + std::to_string(stack_bytes >> 20) +
           " MiB stack): " + error;
}

}  // namespace kelvane
