#pragma once

#include <QString>

#include <string>
#include <utility>
#include <vector>

// A reader of .env files: KEY=VALUE lines, with the forms people write by hand (comments, blank
// lines, "export KEY=...", single or double quotes, "=" inside values) and the byte order mark some
// editors put before them. Lines that are none of these are skipped; nothing in the file can stop
// start-up.
namespace vorn::dotenv
{
using Entries = std::vector<std::pair<std::string, std::string>>;

Entries parse(const std::string &text);

// Puts the file's entries into the process environment; a variable that is already set keeps its
// value. Returns false when the file does not exist or cannot be read.
bool load(const QString &path);
} // namespace vorn::dotenv
