// The resources linked into kelvane.exe, read as Explorer and the loader read them: the version resource names
// project()'s version, and the application manifest asks for the user's rights, long paths and the systems.
#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "driver/version.h"

namespace kelvane {
namespace {

// Both tests read the built program as a file and never run it. The first copies its version block
// into memory, then checks named strings through version_string and the binary version record,
// both against the version constant that the build shares. The second maps the file as data and
// searches the manifest as plain text. KELVANE_PROGRAM must expand to a string literal, since the
// empty wide literal before it makes the joined path wide.
const std::wstring program = L"" KELVANE_PROGRAM;

// Widens each char by value with no code page, which is right only for ASCII such as a version's
// digits and dots.
std::wstring wide_of(std::string_view text)
{
    return std::wstring(text.begin(), text.end());
}

// A string of the version resource's U.S. English, UTF-16 table; empty when it has none.
std::wstring version_string(const std::vector<char>& block, const wchar_t* name)
{
    void* value = nullptr;
    UINT length = 0;
    const std::wstring query = L"\\StringFileInfo\\040904B0\\" + std::wstring(name);
    if (VerQueryValueW(block.data(), query.c_str(), &value, &length) == 0 || length == 0) {
        return std::wstring();
    }
    // VerQueryValueW gives a pointer into block, so the text is copied here, up to its terminating
    // zero.
    return std::wstring(static_cast<const wchar_t*>(value));
}

TEST(windows_resources_test, the_version_resource_names_the_build_version)
{
    const DWORD size = GetFileVersionInfoSizeW(program.c_str(), nullptr);
    ASSERT_GT(size, 0u) << "no version resource";
    std::vector<char> block(size);
    ASSERT_NE(GetFileVersionInfoW(program.c_str(), 0, size, block.data()), 0);
    EXPECT_EQ(version_string(block, L"ProductVersion"), wide_of(version));
    EXPECT_EQ(version_string(block, L"FileVersion"), wide_of(version));
    EXPECT_EQ(version_string(block, L"ProductName"), L"kelvane");
    EXPECT_EQ(version_string(block, L"OriginalFilename"), L"kelvane.exe");
    EXPECT_FALSE(version_string(block, L"FileDescription").empty());
    EXPECT_NE(version_string(block, L"LegalCopyright").find(L"Copyright"), std::wstring::npos);

    void* value = nullptr;
    UINT length = 0;
    ASSERT_NE(VerQueryValueW(block.data(), L"\\", &value, &length), 0);
    // The size is checked before the cast, so the fields read below lie inside the block.
    ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
    const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
    EXPECT_EQ(fixed->dwSignature, 0xfeef04bdu);
    // Each DWORD packs two numbers, high word first: 0x00010002 and 0x00030000 give "1.2.3". The
    // fourth number, the low word of dwProductVersionLS, is not compared.
    const std::wstring numbers = std::to_wstring(HIWORD(fixed->dwProductVersionMS)) + L"." +
                                 std::to_wstring(LOWORD(fixed->dwProductVersionMS)) + L"." +
                                 std::to_wstring(HIWORD(fixed->dwProductVersionLS));
    EXPECT_EQ(numbers, wide_of(version));
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
}

TEST(windows_resources_test, the_manifest_asks_for_long_paths_the_users_rights_and_the_systems)
{
    // As a data file the image is mapped without running its code or loading the DLLs it imports.
    const HMODULE image = LoadLibraryExW(program.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(image, nullptr);
    const HRSRC found = FindResourceW(image, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));  // RT_MANIFEST
    ASSERT_NE(found, nullptr) << "no manifest for the process";
    const HGLOBAL loaded = LoadResource(image, found);
    ASSERT_NE(loaded, nullptr);
    // The resource carries its size and no promise of a terminating zero, so the length is passed.
    // The copy must come before FreeLibrary, which unmaps the bytes.
    const std::string manifest(static_cast<const char*>(LockResource(loaded)), SizeofResource(image, found));
    FreeLibrary(image);
    // Each part is matched byte for byte, so different spacing or attribute order in the manifest
    // fails as well.
    for (const char* part : {"<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>",
                             "http://schemas.microsoft.com/SMI/2016/WindowsSettings\">true</longPathAware>",
                             "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}", "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",
                             "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}", "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}"}) {
        EXPECT_NE(manifest.find(part), std::string::npos) << part;
    }
    EXPECT_EQ(manifest.find("activeCodePage"), std::string::npos) << "the code pages stay the system's";
}

}  // namespace
}  // namespace kelvane
