#include "domain/search.h"

namespace vorn
{
std::string trim_keyword(const std::string &keyword)
{
    constexpr const char *BLANKS = " \t\n\r\f\v";
    const auto first = keyword.find_first_not_of(BLANKS);
    if (first == std::string::npos)
        return {};
    const auto last = keyword.find_last_not_of(BLANKS);
    return keyword.substr(first, last - first + 1);
}
} // namespace vorn
