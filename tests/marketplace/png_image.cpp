/*
 * Draws a small square product picture and encodes it as a PNG without an image or compression
 * library. The seed's hash picks the colour, the pixels are laid out as raw rows, and these are
 * wrapped in a zlib stream and then in checksummed chunks. Equal seeds give equal pictures within
 * one run; std::hash does not promise the same values in another.
 */
#include "png_image.h"

#include <array>
#include <cstdint>
#include <functional>

namespace market
{
namespace
{
constexpr int SIDE = 120;

std::uint32_t crc32(const std::string &data)
{
    // Built once, on the first call; initialisation of a local static is thread-safe, so
    // concurrent requests can share it.
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t n = 0; n < 256; ++n)
        {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320U ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    std::uint32_t c = 0xFFFFFFFFU;
    for (const char ch : data)
        c = table[(c ^ static_cast<unsigned char>(ch)) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFU;
}

// Most significant byte first, as PNG and the zlib checksum need: 120 becomes 00 00 00 78.
void put_u32(std::string &out, std::uint32_t value)
{
    out += static_cast<char>((value >> 24) & 0xFF);
    out += static_cast<char>((value >> 16) & 0xFF);
    out += static_cast<char>((value >> 8) & 0xFF);
    out += static_cast<char>(value & 0xFF);
}

void put_chunk(std::string &out, const char *type, const std::string &data)
{
    // The length counts the data alone, while the checksum covers type and data. The type must
    // have four characters.
    put_u32(out, static_cast<std::uint32_t>(data.size()));
    const std::string body = std::string(type, 4) + data;
    out += body;
    put_u32(out, crc32(body));
}

// zlib stream of stored (uncompressed) deflate blocks: no compression library needed.
std::string zlib_stored(const std::string &raw)
{
    std::string out("\x78\x01", 2);
    std::size_t pos = 0;
    // The body runs at least once, so empty input still gets its final block.
    do
    {
        // The length field has 16 bits, hence the cap. The picture's 43320 bytes fit one block:
        // A938 is written as 38 A9, followed by its complement C7 56.
        const std::size_t len = std::min<std::size_t>(65535, raw.size() - pos);
        const bool last = pos + len == raw.size();
        out += static_cast<char>(last ? 1 : 0);
        out += static_cast<char>(len & 0xFF);
        out += static_cast<char>((len >> 8) & 0xFF);
        out += static_cast<char>(~len & 0xFF);
        out += static_cast<char>((~len >> 8) & 0xFF);
        out.append(raw, pos, len);
        pos += len;
    } while (pos < raw.size());
    // Adler-32 of the uncompressed bytes. For the single byte 97 both sums are 98, giving
    // 00620062.
    std::uint32_t a = 1;
    std::uint32_t b = 0;
    for (const char ch : raw)
    {
        a = (a + static_cast<unsigned char>(ch)) % 65521;
        b = (b + a) % 65521;
    }
    put_u32(out, (b << 16) | a);
    return out;
}
} // namespace

std::string product_picture_png(const std::string &seed)
{
    const std::size_t hash = std::hash<std::string>{}(seed);
    const int r = static_cast<int>(hash & 0xFF);
    const int g = static_cast<int>((hash >> 8) & 0xFF);
    const int b = static_cast<int>((hash >> 16) & 0xFF);

    std::string raw;
    raw.reserve(static_cast<std::size_t>(SIDE * (SIDE * 3 + 1)));
    for (int y = 0; y < SIDE; ++y)
    {
        // Each row starts with a filter byte, 0 for none, making it 361 bytes long.
        raw += '\0';
        for (int x = 0; x < SIDE; ++x)
        {
            // A light background with a darker diagonal band, like a shoe on a studio wall.
            const bool band = (x + y) > SIDE * 2 / 3 && (x + y) < SIDE * 4 / 3;
            // The band, where x + y is 81 to 159, takes the full colour; elsewhere the distance
            // from white is quartered. A component of 55 stays 55 in the band and becomes 205
            // outside.
            const int shade = band ? 1 : 4;
            raw += static_cast<char>(255 - (255 - r) / shade);
            raw += static_cast<char>(255 - (255 - g) / shade);
            raw += static_cast<char>(255 - (255 - b) / shade);
        }
    }

    std::string header;
    put_u32(header, SIDE);
    put_u32(header, SIDE);
    header += '\x08'; // bit depth
    header += '\x02'; // truecolour
    // Compression, filter and interlace methods, all zero.
    header += std::string(3, '\0');

    std::string png("\x89PNG\r\n\x1a\n", 8);
    // IHDR must come first and IEND last.
    put_chunk(png, "IHDR", header);
    put_chunk(png, "IDAT", zlib_stored(raw));
    put_chunk(png, "IEND", {});
    return png;
}
} // namespace market
