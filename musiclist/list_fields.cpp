// The field splitter over Boost.Tokenizer.
#include "musiclist/list_fields.h"

#include <boost/token_functions.hpp>
#include <boost/tokenizer.hpp>

namespace kelvane {

bool split_list_record(const std::string& line, std::vector<std::string>& fields, std::size_t most)
{
    // The escape is a std::string holding one NUL byte: the literal "" (or "\0" taken as a C string) would be
    // empty and turn escaping off.
    const boost::escaped_list_separator<char> separator(std::string(1, '\0'), std::string(","),
                                                        std::string("\""));
    fields.clear();
    try {
        const boost::tokenizer<boost::escaped_list_separator<char>> tokens(line, separator);
        for (const std::string& field : tokens) {
            if (fields.size() == most) {
                return false;
            }
            fields.push_back(field);
        }
    } catch (const boost::escaped_list_error&) {
        return false;
    }
    return true;
}

}  // namespace kelvane
