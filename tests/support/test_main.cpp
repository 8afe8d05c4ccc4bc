// Test entry: text is UTF-8 for every test, whatever the locale of the shell that runs them (tests of another
// character set select theirs explicitly), then GoogleTest runs.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>

#if defined(__SANITIZE_ADDRESS__)
// libvorbisenc 1.3.7 leaks one allocation of its set-up for six channels (the 5.1 mapping), which the fixture
// encoder asks for; the leak check skips allocations made there and nothing else.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:vorbis_encode_setup_init\n";
}
#endif

int main(int argc, char** argv)
{
    if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) {
        std::fputs("the C.UTF-8 locale is missing\n", stderr);
        return 1;
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
