#include "platform/dotenv.h"

#include <QFile>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string_view>

namespace vorn::dotenv
{
namespace
{
// Larger than any .env a person writes; a bigger file is read only this far.
constexpr qint64 MAX_FILE_BYTES = 1 << 20;

bool is_key_char(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '.' || c == '-';
}

std::string trim(const std::string &s)
{
    const auto begin = s.find_first_not_of(" \t\r");
    if (begin == std::string::npos)
        return {};
    const auto end = s.find_last_not_of(" \t\r");
    return s.substr(begin, end - begin + 1);
}

std::string unescape_double_quoted(const std::string &s)
{
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i)
    {
        if (s[i] == '\\' && i + 1 < s.size())
        {
            const char next = s[++i];
            switch (next)
            {
            case 'n':
                out += '\n';
                break;
            case 't':
                out += '\t';
                break;
            case 'r':
                out += '\r';
                break;
            default:
                out += next;
            }
        }
        else
            out += s[i];
    }
    return out;
}

std::string parse_value(const std::string &raw)
{
    const std::string value = trim(raw);
    if (value.empty())
        return {};
    const char quote = value.front();
    if (quote == '"' || quote == '\'')
    {
        // The closing quote ends the value; whatever follows (a comment) is dropped.
        for (std::size_t i = 1; i < value.size(); ++i)
        {
            if (quote == '"' && value[i] == '\\')
            {
                ++i;
                continue;
            }
            if (value[i] == quote)
            {
                const std::string inner = value.substr(1, i - 1);
                return quote == '"' ? unescape_double_quoted(inner) : inner;
            }
        }
        return value; // unbalanced quote: keep the text as written
    }
    // An unquoted value ends at " #".
    for (std::size_t i = 1; i < value.size(); ++i)
    {
        if (value[i] == '#' && (value[i - 1] == ' ' || value[i - 1] == '\t'))
            return trim(value.substr(0, i));
    }
    return value;
}

void set_env_if_unset(const std::string &key, const std::string &value)
{
#if defined(_WIN32)
    if (!qEnvironmentVariableIsSet(key.c_str()))
        qputenv(key.c_str(), QByteArray::fromStdString(value));
#else
    ::setenv(key.c_str(), value.c_str(), 0);
#endif
}
} // namespace

Entries parse(const std::string &text)
{
    Entries entries;
    // Windows editors save UTF-8 with a byte order mark; left in place it would become part of the
    // first key, and that variable would be dropped as a key of odd characters.
    constexpr std::string_view UTF8_BOM = "\xEF\xBB\xBF";
    std::size_t start = std::string_view(text).starts_with(UTF8_BOM) ? UTF8_BOM.size() : 0;
    while (start <= text.size())
    {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = trim(text.substr(start, end - start));
        start = end + 1;
        if (line.empty() || line.front() == '#')
            continue;
        if (line.rfind("export", 0) == 0 && line.size() > 6 && (line[6] == ' ' || line[6] == '\t'))
            line = trim(line.substr(7));
        const auto eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        const std::string key = trim(line.substr(0, eq));
        if (key.empty() || !std::all_of(key.begin(), key.end(), is_key_char))
            continue;
        std::string value = parse_value(line.substr(eq + 1));
        // The environment holds text; a NUL would cut it short without telling anyone.
        if (value.find('\0') != std::string::npos)
            continue;
        entries.emplace_back(key, std::move(value));
        if (end == text.size())
            break;
    }
    return entries;
}

bool load(const QString &path)
{
    QFile file(path);
    if (!file.exists() || !file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = file.read(MAX_FILE_BYTES);
    // Invalid UTF-8 is passed on byte for byte; the environment is bytes on Unix.
    for (const auto &[key, value] : parse(bytes.toStdString()))
        set_env_if_unset(key, value);
    return true;
}
} // namespace vorn::dotenv
