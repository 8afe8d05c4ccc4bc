// kelvane_bench_threads: preloaded into a run (LD_PRELOAD), counts the threads that the run starts and writes the
// count, at the run's exit, to the file that KELVANE_BENCH_THREADS names. The limits scan reads how many workers
// a run reached under each limit from it.
#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {

std::atomic<unsigned> started{0};

struct count_at_exit {
    ~count_at_exit()
    {
        const char* path = std::getenv("KELVANE_BENCH_THREADS");
        if (path == nullptr) {
            return;
        }
        if (std::FILE* file = std::fopen(path, "w")) {
            std::fprintf(file, "%u\n", started.load());
            std::fclose(file);
        }
    }
} at_exit;

using create_function = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*entry)(void*),
                              void* argument)
{
    // The system's own, found once; dlsym gives an object pointer for a function.
    static const auto system_create = reinterpret_cast<create_function>(dlsym(RTLD_NEXT, "pthread_create"));
    if (system_create == nullptr) {
        return EAGAIN;
    }
    const int code = system_create(thread, attributes, entry, argument);
    if (code == 0) {
        ++started;
    }
    return code;
}
