// entry_key in both forms, and build_catalogue: extension match, key order, last wins, the cursor walk.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <string>
#include <vector>

#include "archive/entry_catalogue.h"
#include "tests/support/cp932_key_rows.h"
#include "tools/fixtures/archive_writer.h"
#include "tools/fixtures/scratch_folder.h"

namespace kelvane {
namespace {

using namespace std::string_literals;

// Each name with its key. The tests run in a UTF-8 locale, where the lossless conversions give the same key
// in both forms for every name; the forms part only in a double-byte code page (cp932_locale_test below).
struct key_row {
    std::string name;
    std::string key;
};

const key_row key_rows[] = {
    // The Part's names.
    {"bgm/Track.OGG", "Track"},
    {"x.tar.ogg", "x.tar"},
    {"x.ogg.bak", "x.ogg"},
    {"x", "x"},
    {"dir/.ogg", ""},
    {"dir\\sub\\x.sfl", "x"},
    {"c:x.ogg", "x"},
    {"a/b:c.ogg", "b:c"},
    {"x.ogg\0junk/y.sfl"s, "x"},
    {"//:y.sfl", "y"},
    {"//y.ogg", "//y"},
    {"st01", "st01"},
    {"a.b.ogg", "a.b"},
    // A trailing "/": only the second character is tested.
    {"a/b/", "/"},
    {"c:/", "/"},
    {"x/", ""},
    {"x.ogg/", ""},
    {"/", "/"},
    {"///", "/"},
    {"ab/", ""},
    {"//srv/", "/"},
    {"a//b//", ""},
    {"a\\b\\", "/"},
    // Exactly "//", "." and "..".
    {"//", "//"},
    {"\\\\", "//"},
    {".", ""},
    {"..", "."},
    {"a/..", "."},
    // The last ":" before the final position.
    {"a:b:", "b:"},
    {"a:", "a:"},
    {"a:b:c.ogg", "c"},
    // "//:" is dropped before the backslashes turn into "/", and only at the start.
    {"\\\\:x.ogg", "//:x"},
    {"//:", ""},
    {"a//:x.ogg", ":x"},
    {"/x.ogg", "x"},
    {"//a/b.ogg", "b"},
    // Zero bytes and bytes that form no character.
    {"\0x.ogg"s, ""},
    {"\xff\xfe.ogg", "\xff\xfe"},
    {"\xe3\x82\xbd.ogg", "\xe3\x82\xbd"},
};

TEST(entry_key_test, both_forms_follow_the_rule)
{
    for (const key_row& row : key_rows) {
        EXPECT_EQ(entry_key(row.name), row.key) << "narrow: " << row.name;
        EXPECT_EQ(entry_key_wide(row.name), row.key) << "wide: " << row.name;
    }
}

TEST(entry_key_test, name_up_to_zero)
{
    EXPECT_EQ(name_up_to_zero("abc"), "abc");
    EXPECT_EQ(name_up_to_zero("ab\0c"s), "ab");
    EXPECT_EQ(name_up_to_zero("\0abc"s), "");
}

class catalogue_test : public ::testing::Test {
protected:
    // Opens an archive of the given entries; each entry's data is its name, so a value tells its entry.
    void open_entries(const std::vector<std::string>& names)
    {
        std::vector<fixtures::fixture_entry> entries;
        for (const std::string& name : names) {
            entries.push_back({name, name});
        }
        fixtures::write_file(path_, fixtures::make_archive(entries, header_scheme::twister));
        ASSERT_TRUE(open_archive(reader_, path_));
        ASSERT_EQ(reader_.entries.size(), names.size());
    }

    std::vector<std::string> keys_of(const entry_catalogue& catalogue)
    {
        std::vector<std::string> keys;
        for (const auto& [key, ref] : catalogue) {
            EXPECT_EQ(ref.reader, &reader_);
            keys.push_back(key);
        }
        return keys;
    }

    fixtures::scratch_folder folder_;
    std::string path_ = folder_.file("archive.dat");
    archive_reader reader_;
};

TEST_F(catalogue_test, keys_iterate_by_unsigned_byte_value)
{
    open_entries({"a2.ogg", "\xe9.ogg", "a10.ogg", "a1.ogg", "A1.ogg", "dir/.ogg", "a.ogg"});
    entry_catalogue catalogue;
    build_catalogue(reader_, L".ogg", catalogue);
    EXPECT_EQ(keys_of(catalogue), (std::vector<std::string>{"", "A1", "a", "a1", "a10", "a2", "\xe9"}));
}

TEST_F(catalogue_test, the_last_entry_of_a_key_wins)
{
    open_entries({"a/b.ogg", "z.ogg", "c/b.ogg", "a.ogg"});
    entry_catalogue catalogue;
    build_catalogue(reader_, L".ogg", catalogue);
    ASSERT_EQ(keys_of(catalogue), (std::vector<std::string>{"a", "b", "z"}));
    EXPECT_EQ(catalogue.at("b").position, 2u);
    EXPECT_EQ(catalogue.at("a").position, 3u);
    memory_stream data;
    ASSERT_TRUE(extract_entry(catalogue.at("b"), data));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data.data()), data.size()), "c/b.ogg");
    EXPECT_EQ(entry_size(catalogue.at("b")), 7u);
}

TEST_F(catalogue_test, the_extension_matches_exactly)
{
    open_entries({"bgm/Track.OGG", "x.ogg.bak", "x", "x.ogg/", "y.ogg\0.sfl"s, "dir\\sub\\x.sfl", "w.sfl",
                  "v.ogg", "u.og", "t.oggg", "c:s.ogg", "//:r.sfl"});
    entry_catalogue tracks;
    entry_catalogue loops;
    build_catalogue(reader_, L".ogg", tracks);
    build_catalogue(reader_, L".sfl", loops);
    EXPECT_EQ(keys_of(tracks), (std::vector<std::string>{"s", "v", "y"}));
    EXPECT_EQ(keys_of(loops), (std::vector<std::string>{"r", "w", "x"}));
    EXPECT_EQ(loops.at("x").position, 5u);
}

TEST_F(catalogue_test, the_walk_uses_the_cursor_and_adds_to_what_the_catalogue_holds)
{
    open_entries({"b.ogg", "c.sfl"});
    entry_catalogue catalogue;
    catalogue["a"] = entry_ref{&reader_, 1};
    catalogue["b"] = entry_ref{&reader_, 1};
    build_catalogue(reader_, L".ogg", catalogue);
    EXPECT_EQ(reader_.cursor, 2u) << "the cursor ends at the end of the entries";
    ASSERT_EQ(keys_of(catalogue), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(catalogue.at("a").position, 1u);
    EXPECT_EQ(catalogue.at("b").position, 0u);

    entry_catalogue none;
    build_catalogue(reader_, L".wav", none);
    EXPECT_TRUE(none.empty());
}

TEST_F(catalogue_test, an_archive_without_entries_gives_an_empty_catalogue)
{
    open_entries({});
    entry_catalogue catalogue;
    build_catalogue(reader_, L".ogg", catalogue);
    EXPECT_TRUE(catalogue.empty());
    EXPECT_EQ(catalogue.find("x"), catalogue.end());
}

// A code page 932 locale made by localedef into a scratch folder, selected through LOCPATH for this test
// only; the test is skipped when the machine cannot make it (no localedef or no ja_JP / WINDOWS-31J sources).
class cp932_locale_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved_locale_ = std::setlocale(LC_CTYPE, nullptr);
        const std::string command = "localedef -i ja_JP -f WINDOWS-31J '" + folder_.file("ja_JP.CP932") +
                                    "' >/dev/null 2>&1";
        if (std::system(command.c_str()) == -1) {
            GTEST_SKIP() << "cannot run localedef";
        }
        setenv("LOCPATH", folder_.path().c_str(), 1);
        if (std::setlocale(LC_CTYPE, "ja_JP.CP932") == nullptr) {
            GTEST_SKIP() << "localedef could not make ja_JP.CP932";
        }
    }
    void TearDown() override
    {
        unsetenv("LOCPATH");
        std::setlocale(LC_CTYPE, saved_locale_.c_str());
    }

    fixtures::scratch_folder folder_;
    std::string saved_locale_;
};

TEST_F(cp932_locale_test, a_double_byte_character_ending_in_5c_parts_the_forms)
{
    // ソ is 83 5C: one character in the wide form, a separator byte in the narrow form.
    for (const auto& row : test_support::cp932_key_rows()) {
        EXPECT_EQ(entry_key(row.name), row.narrow) << row.name;
        EXPECT_EQ(entry_key_wide(row.name), row.wide) << row.name;
    }

    fixtures::write_file(folder_.file("archive.dat"),
                         fixtures::make_archive({{"bgm/\x83\x5c.ogg", "so"}}, header_scheme::twister));
    archive_reader reader;
    ASSERT_TRUE(open_archive(reader, folder_.file("archive.dat")));
    entry_catalogue catalogue;
    build_catalogue(reader, L".ogg", catalogue);
    ASSERT_EQ(catalogue.size(), 1u);
    EXPECT_EQ(catalogue.begin()->first, "\x83\x5c");
}

}  // namespace
}  // namespace kelvane
