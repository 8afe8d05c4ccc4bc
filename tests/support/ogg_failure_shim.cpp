// A library preloaded into the kelvane binary by a test: it stands before libogg's calls that take storage
// (ogg_sync_buffer, ogg_stream_init, ogg_stream_pagein) and, with KELVANE_OGG_FAIL=NAME:N, fails the N-th call of
// NAME made by the program's own code as libogg fails it when its storage cannot be had (the state cleared, a
// null buffer or -1). Calls made by libvorbis and vorbisfile pass through; with KELVANE_OGG_FAIL_IN=codec, those
// calls alone are counted and failed instead. With KELVANE_OGG_COUNT=FILE, the counted calls of each are written
// to FILE at exit, one "NAME COUNT" a line.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>

#include <ogg/ogg.h>

namespace {

enum site : int { sync_buffer, stream_init, stream_pagein, site_count };
constexpr const char* site_names[site_count] = {"ogg_sync_buffer", "ogg_stream_init", "ogg_stream_pagein"};

std::atomic<long> calls[site_count];

struct plan {
    int site = -1;
    long call = 0;
};

plan read_plan()
{
    plan p;
    const char* text = std::getenv("KELVANE_OGG_FAIL");
    if (text == nullptr) {
        return p;
    }
    const char* colon = std::strchr(text, ':');
    for (int s = 0; colon != nullptr && s < site_count; ++s) {
        if (std::strncmp(text, site_names[s], static_cast<std::size_t>(colon - text)) == 0 &&
            std::strlen(site_names[s]) == static_cast<std::size_t>(colon - text)) {
            p.site = s;
            p.call = std::atol(colon + 1);
        }
    }
    return p;
}

const plan failure = read_plan();

// Whether the call comes from the libraries that decode (they keep their own handling of a failed buffer).
bool from_codec_library(const void* caller)
{
    Dl_info info;
    return dladdr(caller, &info) != 0 && info.dli_fname != nullptr && std::strstr(info.dli_fname, "libvorbis");
}

const bool codec_calls = std::getenv("KELVANE_OGG_FAIL_IN") != nullptr &&
                         std::strcmp(std::getenv("KELVANE_OGG_FAIL_IN"), "codec") == 0;

// Counts a call of those counted; true when it is the one to fail.
bool fails(site s, const void* caller)
{
    if (from_codec_library(caller) != codec_calls) {
        return false;
    }
    const long n = calls[s].fetch_add(1) + 1;
    return failure.site == s && failure.call == n;
}

template <typename function>
function real(const char* name)
{
    return reinterpret_cast<function>(dlsym(RTLD_NEXT, name));
}

__attribute__((destructor)) void write_counts()
{
    // A process that made no call (a program that starts the kelvane binary) leaves the binary's counts be.
    const char* path = std::getenv("KELVANE_OGG_COUNT");
    if (path == nullptr || (calls[sync_buffer] == 0 && calls[stream_init] == 0 && calls[stream_pagein] == 0)) {
        return;
    }
    if (std::FILE* out = std::fopen(path, "w")) {
        for (int s = 0; s < site_count; ++s) {
            std::fprintf(out, "%s %ld\n", site_names[s], calls[s].load());
        }
        std::fclose(out);
    }
}

}  // namespace

extern "C" {

char* ogg_sync_buffer(ogg_sync_state* oy, long size)
{
    static const auto next = real<char* (*)(ogg_sync_state*, long)>("ogg_sync_buffer");
    if (fails(sync_buffer, __builtin_return_address(0))) {
        ogg_sync_clear(oy);
        return nullptr;
    }
    return next(oy, size);
}

int ogg_stream_init(ogg_stream_state* os, int serialno)
{
    static const auto next = real<int (*)(ogg_stream_state*, int)>("ogg_stream_init");
    if (fails(stream_init, __builtin_return_address(0))) {
        std::memset(os, 0, sizeof *os);
        return -1;
    }
    return next(os, serialno);
}

int ogg_stream_pagein(ogg_stream_state* os, ogg_page* og)
{
    static const auto next = real<int (*)(ogg_stream_state*, ogg_page*)>("ogg_stream_pagein");
    if (fails(stream_pagein, __builtin_return_address(0))) {
        ogg_stream_clear(os);
        return -1;
    }
    return next(os, og);
}

}  // extern "C"
