/*
 * Reads a version text with one regular expression and orders two versions field by field. parse()
 * fills a Version from the named groups of the pattern, and compare() walks the fields from epoch
 * down to local label and returns at the first difference. Both rest on Number, which keeps digits
 * as text, so a long number cannot overflow. Version::to_string() writes the fields back in one
 * spelling: "v1.0-beta.2" becomes "1.0b2".
 */
#include "platform/pep440.h"

#include <QRegularExpression>
#include <QStringList>

#include <algorithm>

namespace vorn::pep440
{
namespace
{
// The version pattern of Python packaging, which also accepts the alternative spellings the standard
// allows ("1.0-beta.2", "1.0-1", "v1.0", "1.0.POST") before normalising them.
const QRegularExpression &version_pattern()
{
    // Built once, on the first call. parse() reads the groups by name, so a renamed group has to
    // change there too. A pre-release needs a letter label, so the "-1" of "1.0-1" is left for
    // post_n1.
    static const QRegularExpression pattern(
        QStringLiteral(R"(^\s*v?(?:(?:(?<epoch>[0-9]+)!)?(?<release>[0-9]+(?:\.[0-9]+)*))"
                       R"((?<pre>[-_.]?(?<pre_l>alpha|a|beta|b|preview|pre|c|rc)[-_.]?(?<pre_n>[0-9]+)?)?)"
                       R"((?<post>(?:-(?<post_n1>[0-9]+))|(?:[-_.]?(?<post_l>post|rev|r)[-_.]?(?<post_n2>[0-9]+)?))?)"
                       R"((?<dev>[-_.]?(?<dev_l>dev)[-_.]?(?<dev_n>[0-9]+)?)?))"
                       R"((?:\+(?<local>[a-z0-9]+(?:[-_.][a-z0-9]+)*))?\s*$)"),
        QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

// Lowers the label first because the pattern ignores case. The last return relies on the pattern
// letting no labels through but those listed there.
PreKind pre_kind(const QString &label)
{
    const QString lower = label.toLower();
    if (lower == QLatin1String("a") || lower == QLatin1String("alpha"))
        return PreKind::alpha;
    if (lower == QLatin1String("b") || lower == QLatin1String("beta"))
        return PreKind::beta;
    return PreKind::release_candidate; // c, rc, pre, preview
}

const char *pre_label(PreKind kind)
{
    switch (kind)
    {
    case PreKind::alpha:
        return "a";
    case PreKind::beta:
        return "b";
    case PreKind::release_candidate:
        break;
    }
    return "rc";
}

// Tests the range itself because QChar::isDigit() also accepts digits of other scripts, which
// Number does not take. An empty text is not a number.
bool is_ascii_number(const QString &text)
{
    return !text.isEmpty() && std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

// The first unequal pair decides; when one sequence is the start of the other, the longer is
// greater.
template <class T> std::strong_ordering compare_sequences(const std::vector<T> &a, const std::vector<T> &b)
{
    const std::size_t shared = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < shared; ++i)
    {
        if (const auto order = a[i] <=> b[i]; order != 0)
            return order;
    }
    return a.size() <=> b.size();
}

// Takes a copy, so the caller's release keeps its zeros for to_string(). 1.0.0 and 1 both become
// [1] and compare equal; 0.0 becomes an empty sequence, which sorts before any other.
std::vector<Number> without_trailing_zeros(std::vector<Number> release)
{
    while (!release.empty() && release.back().is_zero())
        release.pop_back();
    return release;
}

// Ranks stand for the infinities of the packaging sort key: a version without a pre-release sorts
// after its pre-releases, unless it is a bare development release, which sorts before them.
int pre_rank(const Version &v)
{
    // 1.0.dev1 gets 0, 1.0a1.dev1 gets 1, and both 1.0 and 1.0.post1.dev2 get 2.
    if (!v.pre && !v.post && v.dev)
        return 0;
    return v.pre ? 1 : 2;
}

std::strong_ordering compare_local_part(const LocalPart &a, const LocalPart &b)
{
    const bool a_number = std::holds_alternative<Number>(a);
    const bool b_number = std::holds_alternative<Number>(b);
    if (a_number != b_number)
        return a_number ? std::strong_ordering::greater : std::strong_ordering::less;
    if (a_number)
        return std::get<Number>(a) <=> std::get<Number>(b);
    const int order = QString::compare(std::get<QString>(a), std::get<QString>(b), Qt::CaseSensitive);
    // Only the sign of the result counts; comparing it with 0 turns it into an ordering.
    return order <=> 0;
}

// Same walk as compare_sequences(), but with the rule for mixed words and numbers: "ubuntu" sorts
// before "ubuntu.1", and "1.ubuntu" before "1.2".
std::strong_ordering compare_local(const std::vector<LocalPart> &a, const std::vector<LocalPart> &b)
{
    const std::size_t shared = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < shared; ++i)
    {
        if (const auto order = compare_local_part(a[i], b[i]); order != 0)
            return order;
    }
    return a.size() <=> b.size();
}
} // namespace

// Equal values must end up with equal digits, since both == and the comparison by length depend on
// it: "007" is kept as "7", "000" as an empty text.
Number::Number(const QString &digits)
{
    qsizetype first = 0;
    while (first < digits.size() && digits.at(first) == u'0')
        ++first;
    m_digits = digits.mid(first);
}

std::strong_ordering operator<=>(const Number &a, const Number &b)
{
    // Without leading zeros the longer number is the larger, so 10 beats 9 although "1" sorts
    // before "9". At equal length, text order is number order.
    if (const auto by_length = a.m_digits.size() <=> b.m_digits.size(); by_length != 0)
        return by_length;
    return QString::compare(a.m_digits, b.m_digits, Qt::CaseSensitive) <=> 0;
}

QString Version::to_string() const
{
    // Zero is stored as an empty text; without this, 1.0 would be written as "1.".
    const auto number_text = [](const Number &n) { return n.is_zero() ? QStringLiteral("0") : n.digits(); };
    QString text;
    if (!epoch.is_zero())
        text += number_text(epoch) + u'!';
    QStringList parts;
    for (const Number &n : release)
        parts << number_text(n);
    text += parts.join(u'.');
    if (pre)
        text += QLatin1String(pre_label(pre->kind)) + number_text(pre->number);
    if (post)
        text += QStringLiteral(".post") + number_text(*post);
    if (dev)
        text += QStringLiteral(".dev") + number_text(*dev);
    if (!local.empty())
    {
        QStringList labels;
        for (const LocalPart &part : local)
            labels << (std::holds_alternative<Number>(part) ? number_text(std::get<Number>(part))
                                                            : std::get<QString>(part));
        text += u'+' + labels.join(u'.');
    }
    return text;
}

std::optional<Version> parse(const QString &text)
{
    const QRegularExpressionMatch match = version_pattern().match(text);
    if (!match.hasMatch())
        return std::nullopt;

    Version version;
    version.epoch = Number(match.captured(u"epoch"));
    // Trailing zeros are kept here and ignored only in compare().
    for (const QString &piece : match.captured(u"release").split(u'.'))
        version.release.emplace_back(piece);
    // The label decides, not the number, which may be absent: "1.0a" is a pre-release with number
    // 0.
    if (match.hasCaptured(u"pre_l"))
        version.pre = PreRelease{pre_kind(match.captured(u"pre_l")), Number(match.captured(u"pre_n"))};
    // Two spellings fill the same field: "1.0-1" gives 1 through post_n1, and "1.0.post" gives 0
    // through post_l with an empty post_n2.
    if (match.hasCaptured(u"post_n1"))
        version.post = Number(match.captured(u"post_n1"));
    else if (match.hasCaptured(u"post_l"))
        version.post = Number(match.captured(u"post_n2"));
    if (match.hasCaptured(u"dev_l"))
        version.dev = Number(match.captured(u"dev_n"));
    if (match.hasCaptured(u"local"))
    {
        // Any of the three separators splits the label, and case is dropped: "Ubuntu-01" becomes
        // the word "ubuntu" and the number 1.
        static const QRegularExpression separators(QStringLiteral("[-_.]"));
        for (const QString &piece : match.captured(u"local").toLower().split(separators))
        {
            if (is_ascii_number(piece))
                version.local.emplace_back(Number(piece));
            else
                version.local.emplace_back(piece);
        }
    }
    return version;
}

// The order of the steps is the rule itself. It gives, for example, 1.0.dev1 < 1.0a1 < 1.0 < 1.0+x
// < 1.0.post1.
std::strong_ordering compare(const Version &a, const Version &b)
{
    if (const auto order = a.epoch <=> b.epoch; order != 0)
        return order;
    if (const auto order = compare_sequences(without_trailing_zeros(a.release), without_trailing_zeros(b.release));
        order != 0)
        return order;
    if (const auto order = pre_rank(a) <=> pre_rank(b); order != 0)
        return order;
    // With equal ranks, either both versions have a pre-release or neither has.
    if (a.pre && b.pre)
    {
        // Uses the order in which PreKind declares its values, so they must stay alpha, beta,
        // release_candidate.
        if (const auto order = a.pre->kind <=> b.pre->kind; order != 0)
            return order;
        if (const auto order = a.pre->number <=> b.pre->number; order != 0)
            return order;
    }
    // false sorts before true, so a version without a post-release comes first. The development
    // and local checks below swap a and b where the reverse is wanted.
    if (const auto order = a.post.has_value() <=> b.post.has_value(); order != 0)
        return order;
    if (a.post && b.post)
    {
        if (const auto order = *a.post <=> *b.post; order != 0)
            return order;
    }
    // No development release sorts after any development release of the same version.
    if (const auto order = b.dev.has_value() <=> a.dev.has_value(); order != 0)
        return order;
    if (a.dev && b.dev)
    {
        if (const auto order = *a.dev <=> *b.dev; order != 0)
            return order;
    }
    if (const auto order = b.local.empty() <=> a.local.empty(); order != 0)
        return order; // no local label sorts first
    return compare_local(a.local, b.local);
}
} // namespace vorn::pep440
