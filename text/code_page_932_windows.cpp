// Code page 932 on Windows: the console takes the code page's bytes as they are (no terminal code set is ever
// asked for, see platform::terminal_code_set), so nothing is converted out of it.
#include "text/code_page_932.h"

namespace kelvane {

bool is_code_page_932(std::string_view)
{
    return false;
}

bool convert_from_code_page_932(std::string_view, const char*, std::string&)
{
    return false;
}

}  // namespace kelvane
