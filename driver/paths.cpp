// Path rules written out by hand: Boost's POSIX grammar treats "\", ":" and "//name" otherwise.
#include "driver/paths.h"

#include <algorithm>
#include <utility>

#include "platform/platform.h"
#include "text/text_conversion.h"

namespace kelvane {

std::wstring generic_form(std::wstring text)
{
    if (text.starts_with(L"//:")) {
        text.erase(0, 3);
    }
    std::replace(text.begin(), text.end(), L'\\', L'/');
    return text;
}

std::wstring join_path(const std::wstring& path, const std::wstring& name)
{
    std::wstring joined = path;
    if (!joined.empty() && joined.back() != L'/' && joined.back() != L':') {
        joined.push_back(L'/');
    }
    joined += name;
    return joined;
}

std::wstring native_form(std::wstring generic)
{
    std::replace(generic.begin(), generic.end(), L'/', platform::native_separator());
    return generic;
}

platform::system_path system_form(const std::wstring& native)
{
    return platform::system_path{native, to_narrow(native)};
}

platform::system_path game_file(const std::wstring& game_folder, const wchar_t* name)
{
    const std::wstring joined = join_path(game_folder, name);
    return platform::system_path{native_form(joined), to_narrow(joined)};
}

namespace {

// The system's message with its trailing line ends and one final "." removed.
std::string trimmed_message(std::string message)
{
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) {
        message.pop_back();
    }
    if (!message.empty() && message.back() == '.') {
        message.pop_back();
    }
    return message.empty() ? std::string("Unknown error") : message;
}

}  // namespace

bool test_directory(const std::wstring& native)
{
    std::string message;
    const platform::directory_test result = platform::test_directory(system_form(native), message);
    if (result == platform::directory_test::failed) {
        // Boost's own text names "status" and the path; the tool's text names the test and not the path.
        throw directory_test_error("boost::filesystem::is_directory: " + trimmed_message(std::move(message)));
    }
    return result == platform::directory_test::directory;
}

}  // namespace kelvane
