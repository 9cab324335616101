/*
 * Makes token text out of random bytes drawn from one generator that the whole process shares
 * behind a mutex. make_jwt serializes two JSON objects, encodes both and an extra run of random
 * bytes with base64url, and joins the three pieces with dots. random_hex draws from the same
 * generator but writes its bytes as hexadecimal digits.
 */
#include "tokens.h"

#include "catalogue.h"

#include <chrono>
#include <functional>
#include <mutex>
#include <random>

namespace market
{
namespace
{
std::string random_bytes(std::size_t count)
{
    static std::mutex mutex;
    static std::mt19937_64 engine{std::random_device{}()};
    // Each draw changes the engine's state, so the lock is held for the whole fill; concurrent
    // callers wait for each other.
    std::lock_guard lock(mutex);
    std::string bytes(count, '\0');
    for (auto &byte : bytes)
        byte = static_cast<char>(engine() & 0xFF);
    return bytes;
}
} // namespace

std::string random_hex(std::size_t bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (const char byte : random_bytes(bytes))
    {
        // Where char is signed, 0xA7 would be negative and so would the index below. As unsigned
        // it gives 'a' (10), then '7'.
        const auto value = static_cast<unsigned char>(byte);
        text += digits[value >> 4];
        text += digits[value & 0x0F];
    }
    return text;
}

std::string base64url(const std::string &bytes)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    std::size_t i = 0;
    // Written as i + 2 < size because size - 2 would wrap around for inputs shorter than two
    // bytes.
    for (; i + 2 < bytes.size(); i += 3)
    {
        const unsigned n = (static_cast<unsigned char>(bytes[i]) << 16) |
                           (static_cast<unsigned char>(bytes[i + 1]) << 8) | static_cast<unsigned char>(bytes[i + 2]);
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        out += alphabet[(n >> 6) & 63];
        out += alphabet[n & 63];
    }
    // The one or two bytes left over become two or three characters, with no '=' padding. "M" (77)
    // gives indexes 19 and 16, so "TQ".
    if (i + 1 == bytes.size())
    {
        const unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
    }
    else if (i + 2 == bytes.size())
    {
        const unsigned n =
            (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        out += alphabet[(n >> 6) & 63];
    }
    return out;
}

std::string make_jwt(const std::string &type, const std::string &email, long long lifetime_seconds)
{
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    const Json header{{"alg", "HS256"}, {"typ", "JWT"}};
    // A stable member number instead of the e-mail, as a real site would put in its tokens.
    const Json payload{{"sub", std::to_string(std::hash<std::string>{}(email) % 10000000)},
                       {"type", type},
                       {"iat", now},
                       {"exp", now + lifetime_seconds}};
    // 32 bytes make ten full groups and two left over: 40 + 3 = 43 characters.
    return base64url(header.dump()) + '.' + base64url(payload.dump()) + '.' + base64url(random_bytes(32));
}
} // namespace market
