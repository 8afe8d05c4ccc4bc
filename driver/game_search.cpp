// game_search: a few looks around the folder given, each bounded, none of them able to fail the run.
#include "driver/game_search.h"

#include <array>
#include <exception>

#include "driver/paths.h"
#include "platform/platform.h"

namespace kelvane {
namespace {

constexpr std::array<const wchar_t*, 2> archive_names = {L"th105a.dat", L"th105b.dat"};
constexpr std::array<const char*, 2> archive_names_narrow = {"th105a.dat", "th105b.dat"};
// A folder given by mistake may be a home folder: only so many of its entries are looked into.
constexpr std::size_t entries_looked_at = 4096;

// A file of a folder in the form the system opens by, as list_folder gives its entries.
platform::system_path file_of(const platform::system_path& folder, std::size_t archive)
{
    platform::system_path file;
    if (!folder.wide.empty()) {
        file.wide = folder.wide + platform::native_separator() + archive_names[archive];
    }
    if (!folder.narrow.empty()) {
        file.narrow = folder.narrow + "/" + archive_names_narrow[archive];
    }
    return file;
}

bool holds_both(const platform::system_path& folder)
{
    return platform::is_regular_file(file_of(folder, 0)) && platform::is_regular_file(file_of(folder, 1));
}

// name in ASCII lower case, the letters of the archives' names being ASCII.
std::string folded(std::string name)
{
    for (char& c : name) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return name;
}

// The folder above folder, lexically: ".." added where the last part cannot be dropped; empty at a root.
std::wstring folder_above(std::wstring folder)
{
    while (folder.size() > 1 && folder.back() == L'/') {
        folder.pop_back();
    }
    if (folder.empty() || folder == L"/" || (folder.size() <= 3 && folder.find(L':') != std::wstring::npos)) {
        return {};
    }
    const std::size_t slash = folder.rfind(L'/');
    const std::wstring last = slash == std::wstring::npos ? folder : folder.substr(slash + 1);
    if (folder == L".") {
        return L"..";
    }
    if (last == L"." || last == L"..") {
        return folder + L"/..";
    }
    if (slash == std::wstring::npos) {
        return L".";
    }
    return slash == 0 ? L"/" : folder.substr(0, slash);
}

std::string shown(const std::wstring& folder)
{
    return platform::shown_path(system_form(native_form(folder)));
}

}  // namespace

found_game find_game_near(const std::wstring& game_folder, bool archive_a)
{
    try {
        const std::vector<platform::folder_entry> entries =
            platform::list_folder(system_form(native_form(game_folder)), entries_looked_at);
        found_game other_case{found_game::place::other_case, {}, {}, {}};
        for (std::size_t archive = archive_a ? 0 : 1; archive < archive_names.size(); ++archive) {
            if (platform::is_regular_file(game_file(game_folder, archive_names[archive]))) {
                continue;
            }
            // An entry of the very name that is no file (a broken link, a device) is no matter of letter case.
            for (const platform::folder_entry& entry : entries) {
                if (!entry.directory && folded(entry.name) == archive_names_narrow[archive] &&
                    entry.name != archive_names_narrow[archive]) {
                    other_case.misnamed.push_back(entry.name);
                    other_case.names.emplace_back(archive_names_narrow[archive]);
                    break;
                }
            }
        }
        if (!other_case.misnamed.empty()) {
            return other_case;
        }
        if (!archive_a) {
            return {};
        }
        for (const platform::folder_entry& entry : entries) {
            if (entry.directory && holds_both(entry.path)) {
                return {found_game::place::below, platform::shown_path(entry.path), {}, {}};
            }
        }
        if (const std::wstring above = folder_above(game_folder);
            !above.empty() && holds_both(system_form(native_form(above)))) {
            return {found_game::place::above, shown(above), {}, {}};
        }
    } catch (const std::exception&) {
        // No hint is worth failing the run's own line for.
    }
    return {};
}

std::string folder_holding_archive(const std::wstring& file)
{
    try {
        const std::size_t slash = file.rfind(L'/');
        const std::wstring name = slash == std::wstring::npos ? file : file.substr(slash + 1);
        const std::wstring folder = slash == std::wstring::npos ? L"." : slash == 0 ? L"/" : file.substr(0, slash);
        std::wstring lower = name;
        for (wchar_t& c : lower) {
            if (c >= L'A' && c <= L'Z') {
                c = static_cast<wchar_t>(c - L'A' + L'a');
            }
        }
        if (lower == archive_names[0] || lower == archive_names[1] ||
            platform::is_regular_file(game_file(folder, archive_names[0]))) {
            return shown(folder);
        }
    } catch (const std::exception&) {
    }
    return {};
}

}  // namespace kelvane
