#pragma once

#include <QString>

#include <compare>
#include <optional>
#include <variant>
#include <vector>

// Release versions as Python packaging orders them: epochs, release segments, pre-, post- and
// development releases and local labels, in any of the spellings the standard accepts.
namespace vorn::pep440
{
// A non-negative integer of any length, kept as its decimal digits without leading zeros, so that
// version numbers longer than any machine integer still compare correctly.
class Number final
{
public:
    Number() = default;
    // `digits` holds only the ASCII digits 0-9; an empty text is zero.
    explicit Number(const QString &digits);

    const QString &digits() const { return m_digits; }
    bool is_zero() const { return m_digits.isEmpty(); }

    friend std::strong_ordering operator<=>(const Number &a, const Number &b);
    friend bool operator==(const Number &a, const Number &b) = default;

private:
    QString m_digits; // without leading zeros; empty for zero
};

enum class PreKind
{
    alpha,
    beta,
    release_candidate
};

struct PreRelease
{
    PreKind kind = PreKind::alpha;
    Number number;
};

// One dot-separated part of a local label: numbers sort after words and against each other by value.
using LocalPart = std::variant<QString, Number>;

struct Version
{
    Number epoch;
    std::vector<Number> release;
    std::optional<PreRelease> pre;
    std::optional<Number> post;
    std::optional<Number> dev;
    std::vector<LocalPart> local;

    // The normalised spelling, e.g. "1!2.0rc1.post3.dev0+ubuntu.1".
    QString to_string() const;
};

// Nothing when `text` is not a valid version.
std::optional<Version> parse(const QString &text);

std::strong_ordering compare(const Version &a, const Version &b);
} // namespace vorn::pep440
