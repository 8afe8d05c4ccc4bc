// call_on_large_stack over POSIX threads, whose stack size can be chosen (std::thread has no such setting).
#include "driver/large_stack.h"

#include <exception>
#include <pthread.h>

namespace kelvane {
namespace {

struct stack_call {
    const std::function<int()>* work = nullptr;
    int status = 1;
    std::exception_ptr error;
};

void* run_stack_call(void* argument)
{
    auto* call = static_cast<stack_call*>(argument);
    try {
        call->status = (*call->work)();
    } catch (...) {
        call->error = std::current_exception();
    }
    return nullptr;
}

}  // namespace

int call_on_large_stack(const std::function<int()>& work)
{
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) {
        return work();
    }
    stack_call call;
    call.work = &work;
    pthread_t thread;
    // The stack is address space only: pages that the work never touches are never made resident.
    const bool started = pthread_attr_setstacksize(&attributes, large_stack_bytes) == 0 &&
                         pthread_create(&thread, &attributes, run_stack_call, &call) == 0;
    pthread_attr_destroy(&attributes);
    if (!started) {
        return work();
    }
    pthread_join(thread, nullptr);
    if (call.error) {
        std::rethrow_exception(call.error);
    }
    return call.status;
}

}  // namespace kelvane
