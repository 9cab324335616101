#pragma once

#include <string>

namespace market
{
std::string random_hex(std::size_t bytes);
std::string base64url(const std::string &bytes);
// A JWT-shaped token (header.payload.signature, base64url) whose payload names its `type`
// ("access" or "refresh"). The signature is random: nothing here checks it.
std::string make_jwt(const std::string &type, const std::string &email, long long lifetime_seconds);
} // namespace market
