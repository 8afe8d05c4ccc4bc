// The folder path rules, from argument bytes through the text conversions to the two archive paths.
#include <gtest/gtest.h>

#include <string>

#include "driver/paths.h"
#include "text/text_conversion.h"

namespace kelvane {
namespace {

// The archive A path that the run forms from an argument.
std::string archive_a_path_of(const std::string& argument)
{
    return to_narrow(join_path(generic_form(to_wide(argument)), L"th105a.dat"));
}

TEST(text_paths_test, archive_paths_follow_the_folder_rules)
{
    struct row {
        const char* name;
        std::string argument;
        std::string archive_a;
    };
    const row rows[] = {
        {"backslashes", "D:\\Games\\th105", "D:/Games/th105/th105a.dat"},
        {"trailing backslash", "D:\\Games\\th105\\", "D:/Games/th105/th105a.dat"},
        {"slashes", "D:/Games/th105", "D:/Games/th105/th105a.dat"},
        {"drive only", "D:", "D:th105a.dat"},
        {"network folder", "\\\\server\\share\\th105", "//server/share/th105/th105a.dat"},
        {"empty", "", "th105a.dat"},
        {"doubled separators stay", "a//b", "a//b/th105a.dat"},
        {"leading //: dropped", "//:x\\y", "x/y/th105a.dat"},
        {"leading //: dropped before backslashes turn", "\\\\:x", "//:x/th105a.dat"},
        {"not valid UTF-8 comes back unchanged", "dir\xff\xfe\x80", "dir\xff\xfe\x80/th105a.dat"},
        // Under UTF-8, 83 forms no character, so the 5C after it is a backslash of its own.
        {"5C after a lone 83 is a separator", "D\x83\\x", "D\x83/x/th105a.dat"},
        {"UTF-8 text", "\xe7\xb7\x8b\xe6\x83\xb3\xe5\xa4\xa9", "\xe7\xb7\x8b\xe6\x83\xb3\xe5\xa4\xa9/th105a.dat"},
    };
    for (const row& r : rows) {
        EXPECT_EQ(archive_a_path_of(r.argument), r.archive_a) << r.name;
    }
    EXPECT_EQ(to_narrow(join_path(generic_form(to_wide("D:\\Games\\th105")), L"th105b.dat")),
              "D:/Games/th105/th105b.dat");
}

}  // namespace
}  // namespace kelvane
