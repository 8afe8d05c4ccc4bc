// Path rules written out by hand: Boost's POSIX grammar treats "\", ":" and "//name" otherwise.
#include "driver/paths.h"

#include <algorithm>
#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>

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
    // Boost gets the narrow bytes: its wide path constructor would convert through the locale and throw on
    // the codes that carry undecodable bytes.
    const boost::filesystem::path path(to_narrow(native));
    try {
        return boost::filesystem::is_directory(path);
    } catch (const boost::filesystem::filesystem_error& error) {
        // Boost's own text names "status" and the path; the tool's text names the test and not the path.
        throw directory_test_error("boost::filesystem::is_directory: " + trimmed_message(error.code().message()));
    }
}

}  // namespace kelvane
