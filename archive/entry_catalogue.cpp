// entry_key and build_catalogue: the leaf/stem rules of a name, written once over the character type.
#include "archive/entry_catalogue.h"

#include <cstddef>
#include <string>
#include <string_view>

#include "text/text_conversion.h"

namespace kelvane {
namespace {

// The leaf of a name and the position of its last ".", by the path grammar restated in the rule (not Boost's
// filename()/stem()/extension(), which differ on POSIX for "\", ":", "//name", "." and ".."). C is char for
// the narrow form, where every byte is a character and 0x5C a separator, and wchar_t for the wide form.
template <class C>
class name_leaf {
public:
    using view = std::basic_string_view<C>;

    // name: already cut at its first zero and, for the wide form, converted by to_wide.
    explicit name_leaf(view name) : leaf_(leaf_of(path_text(name)))
    {
        dot_ = leaf_.rfind(C('.'));
    }

    // From the last "." to the end, the "." included; empty without a ".".
    [[nodiscard]] view extension() const
    {
        return dot_ == view::npos ? view() : view(leaf_).substr(dot_);
    }
    // The key before any conversion back: the leaf before its last "."; the whole leaf without one.
    [[nodiscard]] view stem() const
    {
        return view(leaf_).substr(0, dot_);
    }

private:
    using string = std::basic_string<C>;

    // A leading "//:" is dropped, then every "\" becomes "/".
    static string path_text(view name)
    {
        constexpr C network_root[] = {C('/'), C('/'), C(':')};
        if (name.size() >= 3 && name.substr(0, 3) == view(network_root, 3)) {
            name.remove_prefix(3);
        }
        string text(name);
        for (C& c : text) {
            if (c == C('\\')) {
                c = C('/');
            }
        }
        return text;
    }

    // The leaf, by the literal rules (Boost's grammar is not the one that applies here).
    static string leaf_of(const string& text)
    {
        const C slash = C('/');
        const C colon = C(':');
        if (text.size() == 2 && text[0] == slash && text[1] == slash) {
            return text;  // exactly "//"
        }
        if (!text.empty() && text.back() == slash) {
            // A trailing "/": s is where the run of "/" at the end begins; only the second character is tested.
            const std::size_t last_other = text.find_last_not_of(slash);
            const std::size_t s = last_other == string::npos ? 0 : last_other + 1;
            const bool root = s == 0 || (s == 2 && text[1] == colon) ||
                              (s > 2 && text[1] == slash && text.find(slash, 2) == s);
            return string(1, root ? slash : C('.'));
        }
        // Otherwise the part after the last "/", else the last ":" before the final position.
        std::size_t p = text.rfind(slash);
        if (p == string::npos && text.size() >= 2) {
            p = text.rfind(colon, text.size() - 2);
        }
        if (p == string::npos || (p == 1 && text[0] == slash)) {
            return text;
        }
        return text.substr(p + 1);
    }

    string leaf_;
    std::size_t dot_ = view::npos;
};

std::string wide_key(const name_leaf<wchar_t>& leaf)
{
    return to_narrow(leaf.stem());
}

}  // namespace

std::string_view name_up_to_zero(std::string_view name)
{
    return name.substr(0, name.find('\0'));
}

std::string entry_key(std::string_view name)
{
    return std::string(name_leaf<char>(name_up_to_zero(name)).stem());
}

std::string entry_key_wide(std::string_view name)
{
    return wide_key(name_leaf<wchar_t>(to_wide(name_up_to_zero(name))));
}

void build_catalogue(archive_reader& reader, const std::wstring& extension, entry_catalogue& catalogue)
{
    for (reader.cursor = 0; reader.cursor < reader.entries.size(); ++reader.cursor) {
        const name_leaf<wchar_t> leaf(to_wide(name_up_to_zero(reader.entries[reader.cursor].name)));
        if (leaf.extension() == extension) {
            // insert_or_assign: a repeated key keeps its place and takes the later entry.
            catalogue.insert_or_assign(wide_key(leaf), entry_ref{&reader, reader.cursor});
        }
    }
}

}  // namespace kelvane
