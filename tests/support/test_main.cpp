// Test entry: text is UTF-8 for every test, whatever the locale of the shell that runs them (tests of another
// character set select theirs explicitly), then GoogleTest runs.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>

int main(int argc, char** argv)
{
    if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) {
        std::fputs("the C.UTF-8 locale is missing\n", stderr);
        return 1;
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
