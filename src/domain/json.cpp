/*
 * Decides the truth of a JSON value by its stored type, so text such as "0" or "false" is true
 * because it is not empty.
 */
#include "domain/json.h"

namespace vorn
{
bool is_truthy(const Json &value)
{
    switch (value.type())
    {
    case Json::value_t::null:
    case Json::value_t::discarded:
        return false;
    case Json::value_t::boolean:
        return value.get<bool>();
    case Json::value_t::number_integer:
        return value.get<long long>() != 0;
    case Json::value_t::number_unsigned:
        return value.get<unsigned long long>() != 0;
    case Json::value_t::number_float:
        return value.get<double>() != 0.0;
    case Json::value_t::string:
        // Json::empty() counts a string as one value, never as empty.
        return !value.get_ref<const std::string &>().empty();
    case Json::value_t::binary:
        return !value.get_binary().empty();
    case Json::value_t::array:
    case Json::value_t::object:
        return !value.empty();
    }
    // Each enumerator returns above; this covers a type value outside the enumeration.
    return false;
}
} // namespace vorn
