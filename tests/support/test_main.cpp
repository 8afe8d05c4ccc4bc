// Test entry: the text locale is chosen as the tool chooses it, then GoogleTest runs.
#include <gtest/gtest.h>

#include "text/text_conversion.h"

int main(int argc, char** argv)
{
    kelvane::select_text_locale();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
