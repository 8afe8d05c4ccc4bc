// The conversion out of code page 932 through the C library's iconv (glibc's CP932 converter).
#include "text/code_page_932.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <iconv.h>
#include <iterator>
#include <string>
#include <utility>

namespace kelvane {
namespace {

// An open converter, closed when it goes.
class converter {
public:
    converter(const char* to, const char* from) : descriptor_(iconv_open(to, from)) {}
    ~converter()
    {
        if (is_open()) {
            iconv_close(descriptor_);
        }
    }
    converter(const converter&) = delete;
    converter& operator=(const converter&) = delete;

    // iconv_open reports failure as (iconv_t)-1.
    [[nodiscard]] bool is_open() const { return descriptor_ != reinterpret_cast<iconv_t>(-1); }

    // Converts all of the input (or, with a null input, writes the sequence that returns a stateful code set to
    // its initial state) after output[0, used), growing output as needed; used then counts the bytes written.
    [[nodiscard]] bool convert(char** input, std::size_t* input_left, std::string& output, std::size_t& used)
    {
        for (;;) {
            char* out = output.data() + used;
            std::size_t out_left = output.size() - used;
            const std::size_t result = iconv(descriptor_, input, input_left, &out, &out_left);
            used = output.size() - out_left;
            if (result != static_cast<std::size_t>(-1)) {
                return true;
            }
            if (errno != E2BIG) {
                return false;  // EILSEQ: no character, or none in the target; EINVAL: the text ends mid-character
            }
            output.resize(output.size() * 2 + 16);
        }
    }

private:
    iconv_t descriptor_;
};

// Code set names compare without regard to ASCII case, whatever the locale.
bool same_name(std::string_view a, std::string_view b)
{
    const auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [&upper](char x, char y) { return upper(x) == upper(y); });
}

}  // namespace

bool is_code_page_932(std::string_view code_set)
{
    // glibc's names of the one converter; SHIFT_JIS and the like differ from it (0x5C, 0x7E, the extensions).
    constexpr std::string_view names[] = {"CP932", "WINDOWS-31J", "MS932", "CSWINDOWS31J", "SJIS-OPEN", "SJIS-WIN"};
    return std::any_of(std::begin(names), std::end(names),
                       [code_set](std::string_view name) { return same_name(code_set, name); });
}

bool convert_from_code_page_932(std::string_view text, const char* code_set, std::string& converted)
{
    converter cp932(code_set, "CP932");
    if (!cp932.is_open()) {
        return false;
    }
    std::string input(text);  // iconv takes its input through a pointer to non-const
    char* in = input.data();
    std::size_t in_left = input.size();
    std::string output(input.size() * 3 + 16, '\0');  // room for UTF-8, which takes up to 3 bytes a character
    std::size_t used = 0;
    if (!cp932.convert(&in, &in_left, output, used) || !cp932.convert(nullptr, nullptr, output, used)) {
        return false;
    }
    output.resize(used);
    converted = std::move(output);
    return true;
}

}  // namespace kelvane
