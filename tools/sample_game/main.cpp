// kelvane_sample_game FOLDER: writes the sample game's two archives into FOLDER, for the demo.
#include <cstdio>
#include <exception>

#include "tools/fixtures/sample_game.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fputs("usage: kelvane_sample_game FOLDER\n", stderr);
        return 2;
    }
    try {
        kelvane::fixtures::write_sample_game(argv[1]);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "kelvane_sample_game: %s\n", error.what());
        return 1;
    }
    return 0;
}
