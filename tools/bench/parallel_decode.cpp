// kelvane_bench_parallel [-j P] OUTPUT TRACK.ogg...: the plain parallel decode. P threads (by default the CPUs
// that the process may run on, never more than the tracks), each on a 256 MiB stack, take the next track, read
// it into memory and decode it through vorbisfile into a buffer of its own (packed as kelvane packs); the main
// thread writes the buffers into OUTPUT in the order of the arguments and releases each one once it is written.
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "tools/bench/memory_track.h"

namespace {

// The stack of every decoding thread, as large as the one kelvane decodes on: libvorbis sets up a track's
// codebooks on the stack, in proportion to what the setup header claims (up to some 200 MiB). Address space
// only: the pages a decode never touches are never made resident.
constexpr std::size_t decode_stack_bytes = std::size_t{256} << 20;

// A track's PCM as a worker hands it over.
struct decoded_track {
    std::unique_ptr<char[]> pcm;
    std::size_t bytes = 0;
    bool finished = false;
    bool opened = false;
    bool decoded = false;
};

// What the workers and the writer share: the tracks are claimed through next, results[i] is written under lock.
struct decode_state {
    std::vector<const char*> paths;
    std::atomic<std::size_t> next{0};
    std::atomic<bool> stopping{false};
    std::mutex lock;
    std::condition_variable track_finished;
    std::vector<decoded_track> results;
};

void decode_tracks(decode_state& state) noexcept
{
    while (!state.stopping.load()) {
        const std::size_t i = state.next.fetch_add(1);
        if (i >= state.paths.size()) {
            return;
        }
        decoded_track result;
        {
            kelvane::bench::memory_track track;
            result.opened = track.load(state.paths[i]);
            if (result.opened) {
                result.bytes = track.pcm_bytes();
                result.pcm.reset(new (std::nothrow) char[result.bytes == 0 ? 1 : result.bytes]);
                result.decoded = result.pcm && track.decode_into(result.pcm.get());
            }
        }  // the file's bytes are dropped before the PCM waits for its turn
        result.finished = true;
        {
            const std::lock_guard<std::mutex> held(state.lock);
            state.results[i] = std::move(result);
        }
        state.track_finished.notify_all();
    }
}

void* run_decode_thread(void* state)
{
    decode_tracks(*static_cast<decode_state*>(state));
    return nullptr;
}

// The decoding threads; the ones that cannot be started with the large stack are simply not there, since a
// decode on a small stack could overflow it. Joined on destruction, so declared after the state they use.
class decode_threads {
public:
    decode_threads(decode_state& state, unsigned count)
    {
        pthread_attr_t attributes;
        if (pthread_attr_init(&attributes) != 0) {
            return;
        }
        if (pthread_attr_setstacksize(&attributes, decode_stack_bytes) == 0) {
            threads_.reserve(count);
            for (unsigned i = 0; i < count; ++i) {
                pthread_t thread;
                if (pthread_create(&thread, &attributes, run_decode_thread, &state) == 0) {
                    threads_.push_back(thread);
                }
            }
        }
        pthread_attr_destroy(&attributes);
    }
    decode_threads(const decode_threads&) = delete;
    decode_threads& operator=(const decode_threads&) = delete;
    ~decode_threads()
    {
        for (const pthread_t thread : threads_) {
            pthread_join(thread, nullptr);
        }
    }

    [[nodiscard]] bool empty() const { return threads_.empty(); }

private:
    std::vector<pthread_t> threads_;
};

bool write_all(int descriptor, const char* bytes, std::size_t count)
{
    while (count != 0) {
        const ssize_t written = ::write(descriptor, bytes, count);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        bytes += written;
        count -= static_cast<std::size_t>(written);
    }
    return true;
}

// A worker count: a positive decimal number.
bool parse_jobs(const char* text, unsigned& jobs)
{
    errno = 0;
    char* end = nullptr;
    const unsigned long value = std::strtoul(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || text[0] == '-' || value == 0 || value > 4096) {
        return false;
    }
    jobs = static_cast<unsigned>(value);
    return true;
}

int fail(const std::string& message)
{
    std::fprintf(stderr, "kelvane_bench_parallel: %s\n", message.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    int first = 1;
    unsigned jobs = kelvane::bench::count_usable_cpus();
    if (argc > 2 && std::strcmp(argv[1], "-j") == 0) {
        if (!parse_jobs(argv[2], jobs)) {
            return fail("-j takes a positive number of threads");
        }
        first = 3;
    }
    if (argc - first < 2) {
        std::fputs("usage: kelvane_bench_parallel [-j THREADS] OUTPUT TRACK.ogg...\n", stderr);
        return 2;
    }
    const char* output = argv[first];
    decode_state state;
    state.paths.assign(argv + first + 1, argv + argc);
    state.results.resize(state.paths.size());
    jobs = static_cast<unsigned>(std::min<std::size_t>(jobs, state.paths.size()));

    const int descriptor = ::open(output, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (descriptor < 0) {
        return fail(std::string("cannot create ") + output);
    }
    // Declared after the state, so that the workers are joined (on every return) before it goes.
    const decode_threads workers(state, jobs);
    if (workers.empty()) {
        ::close(descriptor);
        return fail("no thread with a large stack can be started");
    }

    bool good = true;
    std::string failure;
    for (std::size_t i = 0; i < state.paths.size() && good; ++i) {
        decoded_track track;
        {
            std::unique_lock<std::mutex> held(state.lock);
            state.track_finished.wait(held, [&] { return state.results[i].finished; });
            track = std::move(state.results[i]);
        }
        if (!track.decoded) {
            good = false;
            failure = std::string(track.opened ? "cannot decode " : "cannot open ") + state.paths[i];
        } else if (!write_all(descriptor, track.pcm.get(), track.bytes)) {
            good = false;
            failure = std::string("cannot write ") + output;
        }
    }
    state.stopping.store(true);
    if (::close(descriptor) != 0 && good) {
        good = false;
        failure = std::string("cannot write ") + output;
    }
    return good ? 0 : fail(failure);
}
