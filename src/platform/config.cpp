#include "platform/config.h"

#include "platform/logger.h"
#include "platform/save_file.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QStringList>

#include <mutex>

namespace vorn
{
namespace
{
const Logger log = setup_logger("vorn.infrastructure.config");

const QString BROWSER = QStringLiteral("Browser");
const QString SEARCH = QStringLiteral("Search");
const QString UNATTENDED = QStringLiteral("Unattended");

// Lookups and writes must fold a key the same way parse_ini and assign_section do, or a stored key
// would not be found.
QString key_name(QAnyStringView key) { return key.toString().toLower(); }

std::string quoted(const QString &text) { return "'" + text.toStdString() + "'"; }

IniError parse_error(int line_number, const QString &line, const std::string &reason)
{
    return IniError(reason + " at line " + std::to_string(line_number) + ": " + quoted(line));
}

// Stops at the first malformed line by throwing, so a caller gets the whole text parsed or
// nothing. Repeated sections and repeated keys are errors rather than merged.
std::map<QString, IniConfig::Section> parse_ini(const QString &text)
{
    std::map<QString, IniConfig::Section> sections;
    // Points into the map's node. Inserting further sections does not move std::map nodes, so the
    // pointer stays valid.
    IniConfig::Section *current = nullptr;
    QString current_name;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < lines.size(); ++i)
    {
        const int line_number = static_cast<int>(i + 1);
        // Trimming also removes the carriage return that splitting a CRLF file at line feeds
        // leaves behind. Indentation therefore has no meaning, and a value cannot continue on the
        // next line.
        const QString line = lines[i].trimmed();
        // Comment signs count at the start of a line only: "limit = 50 ; note" stores "50 ; note"
        // as the value.
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('[')))
        {
            // The shortest valid header has three characters, such as "[a]"; the size test turns
            // away "[]".
            if (!line.endsWith(QLatin1Char(']')) || line.size() < 3)
                throw parse_error(line_number, line, "malformed section header");
            // The name between the brackets is not trimmed, so "[ Search ]" names a different
            // section from "[Search]".
            current_name = line.mid(1, line.size() - 2);
            if (sections.contains(current_name))
                throw parse_error(line_number, line, "section " + quoted(current_name) + " already exists");
            current = &sections[current_name];
            continue;
        }
        if (current == nullptr)
            throw parse_error(line_number, line, "key outside any section");
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        // Whichever delimiter comes first splits the line, and later ones belong to the value. In
        // "path = C:\x" the equals sign at 5 beats the colon at 8; in "a: b=c" the colon at 1 wins
        // and the value is "b=c".
        qsizetype delimiter = equals;
        if (delimiter < 0 || (colon >= 0 && colon < delimiter))
            delimiter = colon;
        if (delimiter < 0)
            throw parse_error(line_number, line, "line is neither a section, a key nor a comment");
        // Folded before the duplicate check, so "Limit" and "limit" in one section clash.
        const QString key = line.left(delimiter).trimmed().toLower();
        if (key.isEmpty())
            throw parse_error(line_number, line, "empty key");
        if (current->contains(key))
            throw parse_error(line_number, line,
                              "key " + quoted(key) + " already exists in section " + quoted(current_name));
        (*current)[key] = line.mid(delimiter + 1).trimmed();
    }
    return sections;
}

// Python-style decimal integer: optional sign, digits, surrounding white space allowed.
std::optional<int> parse_int(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    qsizetype start = (trimmed[0] == QLatin1Char('+') || trimmed[0] == QLatin1Char('-')) ? 1 : 0;
    // A sign with nothing after it is not a number.
    if (start == trimmed.size())
        return std::nullopt;
    // Checked by hand so that ASCII digits alone pass: "+7" gives 7, while "0x10", "1_000" and "-
    // 5" are refused.
    for (qsizetype i = start; i < trimmed.size(); ++i)
    {
        if (trimmed[i] < QLatin1Char('0') || trimmed[i] > QLatin1Char('9'))
            return std::nullopt;
    }
    bool ok = false;
    const int value = trimmed.toInt(&ok, 10);
    // Only digits are left at this point, so a failure here means the number does not fit an int,
    // such as 2147483648.
    if (!ok)
        return std::nullopt;
    return value;
}

// Replaces each of these sections whole. The constructor calls it when no configuration file was
// loaded, so it does not wipe out keys read from one.
void fill_defaults(IniConfig &cfg)
{
    VLOG_INFO(log, "기본 설정 채우기 (in-memory).");
    const QString user_agent = default_user_agent();
    VLOG_DEBUG(log, "User-agent 설정: {}", user_agent.toStdString());
    cfg.assign_section(
        BROWSER, {{QStringLiteral("user_agent"), user_agent}, {QStringLiteral("headless"), QStringLiteral("yes")}});
    cfg.assign_section(SEARCH, {{QStringLiteral("limit"), QStringLiteral("50")}});
    // Read with the same defaults when a file lacks them (UnattendedRun).
    cfg.assign_section(UNATTENDED, {{QStringLiteral("keep_awake"), QStringLiteral("yes")},
                                    {QStringLiteral("notifications"), QStringLiteral("yes")}});
    cfg.assign_section(QLatin1String(STARTUP_SECTION), {{QLatin1String(AUTO_LOGIN_KEY), QStringLiteral("no")}});
}

// Writes the form parse_ini reads. Both maps are ordered, so the same choices give the same text
// whatever order they were made in.
QString ini_text(const std::map<QString, IniConfig::Section> &sections)
{
    QString text;
    for (const auto &[name, values] : sections)
    {
        text += QLatin1Char('[') + name + QStringLiteral("]\n");
        for (const auto &[key, value] : values)
            text += key + QStringLiteral(" = ") + value + QLatin1Char('\n');
        text += QLatin1Char('\n');
    }
    return text;
}

QString read_utf8_file(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw IniError("cannot open " + quoted(path) + ": " + file.errorString().toStdString());
    const QByteArray bytes = file.readAll();
    // readAll reports no failure through its result, so without this check a file read in part
    // would pass as a shorter one.
    if (file.error() != QFileDevice::NoError)
        throw IniError("cannot read " + quoted(path) + ": " + file.errorString().toStdString());
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder.decode(bytes);
    // The decoder carries on past invalid bytes and only remembers that it met some, so the error
    // has to be asked for after decoding.
    if (decoder.hasError())
        throw IniError(quoted(path) + " is not UTF-8 text");
    return text;
}

void set_aside_unreadable(const QString &path, const std::string &reason)
{
    if (const std::optional<QString> target = set_aside(path))
        VLOG_WARNING(log, "설정 파일을 읽을 수 없어 기본값을 사용합니다 ({}): {} -> {}", reason,
                     QDir::toNativeSeparators(path).toStdString(), QDir::toNativeSeparators(*target).toStdString());
    else
        VLOG_WARNING(log, "설정 파일을 읽을 수 없어 기본값을 사용합니다 ({}); 옮기지 못해 다음 저장이 덮어씁니다: {}",
                     reason, QDir::toNativeSeparators(path).toStdString());
}

void apply_environment(IniConfig &cfg)
{
    // An empty value counts as set.
    if (!qEnvironmentVariableIsSet("KREAM_HEADLESS"))
        return;
    const QString value = qEnvironmentVariable("KREAM_HEADLESS").toLower();
    const bool off = value == QLatin1String("0") || value == QLatin1String("false") || value == QLatin1String("no");
    // Only "0", "false" and "no", in any letter case, turn headless off; other text, the empty one
    // included, turns it on.
    const QString headless = off ? QStringLiteral("no") : QStringLiteral("yes");
    // A configuration file without a Browser section still honours the variable.
    if (!cfg.has_section(BROWSER))
        cfg.assign_section(BROWSER, {});
    cfg.set(BROWSER, QStringLiteral("headless"), headless);
    VLOG_INFO(log, "환경변수 KREAM_HEADLESS 적용: {}", headless.toStdString());
}
} // namespace

// The getters for single values go through here. The text is copied out while the lock is held, so
// they can convert it, or throw, after the lock is released.
std::optional<QString> IniConfig::lookup(QAnyStringView section, QAnyStringView key) const
{
    std::lock_guard lock(m_mutex);
    const auto found = m_sections.find(section.toString());
    if (found == m_sections.end())
        return std::nullopt;
    const auto value = found->second.find(key_name(key));
    if (value == found->second.end())
        return std::nullopt;
    return value->second;
}

// A key that is present with an empty value returns the empty text, not the fallback.
QString IniConfig::get(QAnyStringView section, QAnyStringView key, const QString &fallback) const
{
    return lookup(section, key).value_or(fallback);
}

// The fallback covers a missing key only. An empty or misspelt value throws, so callers must be
// ready for that when the text comes from a file.
bool IniConfig::get_boolean(QAnyStringView section, QAnyStringView key, bool fallback) const
{
    const std::optional<QString> text = lookup(section, key);
    if (!text)
        return fallback;
    const QString word = text->toLower();
    for (const char *yes : {"1", "yes", "true", "on"})
    {
        if (word == QLatin1String(yes))
            return true;
    }
    for (const char *no : {"0", "no", "false", "off"})
    {
        if (word == QLatin1String(no))
            return false;
    }
    throw std::invalid_argument("Not a boolean: " + text->toStdString());
}

int IniConfig::get_int(QAnyStringView section, QAnyStringView key, int fallback) const
{
    const std::optional<QString> text = lookup(section, key);
    if (!text)
        return fallback;
    // Covers numbers outside the int range too: they throw like any other bad text instead of
    // being cut to fit.
    if (const auto value = parse_int(*text))
        return *value;
    throw std::invalid_argument("invalid literal for int() with base 10: " + quoted(*text));
}

bool IniConfig::has_section(QAnyStringView section) const
{
    std::lock_guard lock(m_mutex);
    return m_sections.contains(section.toString());
}

// Changes the running settings alone. The value does not enter m_choices, so a later save_choice
// does not write it to the file; that keeps the KREAM_HEADLESS override out of it.
void IniConfig::set(QAnyStringView section, QAnyStringView key, const QString &value)
{
    std::lock_guard lock(m_mutex);
    const auto found = m_sections.find(section.toString());
    if (found == m_sections.end())
        throw IniError("No section: " + quoted(section.toString()));
    found->second[key_name(key)] = value;
}

void IniConfig::assign_section(QAnyStringView section, const Section &values)
{
    // Built before the lock is taken, to hold it briefly. If two given keys differ only in letter
    // case, the later one in map order wins: "limit" replaces "Limit".
    Section lowered;
    for (const auto &[key, value] : values)
        lowered[key.toLower()] = value;
    std::lock_guard lock(m_mutex);
    m_sections[section.toString()] = std::move(lowered);
}

// An unknown section and an empty one both give an empty result; has_section tells them apart.
IniConfig::Section IniConfig::items(QAnyStringView section) const
{
    std::lock_guard lock(m_mutex);
    const auto found = m_sections.find(section.toString());
    return found == m_sections.end() ? Section() : found->second;
}

void IniConfig::read_string(const QString &text)
{
    // Must come before the merge: if it throws, nothing has been changed yet.
    auto parsed = parse_ini(text);
    std::lock_guard lock(m_mutex);
    for (auto &[name, values] : parsed)
    {
        // Merges key by key: keys the text does not mention keep their values, unlike
        // assign_section, which drops them.
        Section &target = m_sections[name];
        for (auto &[key, value] : values)
            target[key] = std::move(value);
    }
}

void IniConfig::read_file(const QString &path) { read_string(read_utf8_file(path)); }

void IniConfig::load_choices(const QString &path)
{
    std::map<QString, Section> choices;
    if (QFileInfo::exists(path))
    {
        try
        {
            choices = parse_ini(read_utf8_file(path));
            VLOG_INFO(log, "사용자 설정 로드: {}", QDir::toNativeSeparators(path).toStdString());
        }
        catch (const std::exception &error)
        {
            set_aside_unreadable(path, error.what());
            choices.clear();
        }
    }
    std::lock_guard lock(m_mutex);
    m_choices_path = path;
    m_choices = choices;
    for (const auto &[name, values] : choices)
    {
        Section &target = m_sections[name];
        for (const auto &[key, value] : values)
            target[key] = value;
    }
}

std::optional<QString> IniConfig::save_choice(QAnyStringView section, QAnyStringView key, const QString &value)
{
    QString text;
    std::optional<QString> path;
    {
        std::lock_guard lock(m_mutex);
        const QString name = section.toString();
        // Both maps must get the value: the first makes it count for this run, the second carries
        // it into this save and later ones.
        m_sections[name][key_name(key)] = value;
        m_choices[name][key_name(key)] = value;
        path = m_choices_path;
        // Path and text are taken under the same lock as the change, so the text is one consistent
        // state that includes this choice.
        text = ini_text(m_choices);
    }
    if (!path)
        return std::nullopt;
    // Outside the lock: readers on workers need not wait for the disk.
    std::optional<QString> error = save_file(*path, text.toUtf8());
    if (error)
        VLOG_WARNING(log, "설정 파일 저장 실패: {} ({})", QDir::toNativeSeparators(*path).toStdString(),
                     error->toStdString());
    return error;
}

ConfigManager::ConfigManager(std::optional<QString> config_path, std::optional<QString> choices_path)
    : path(std::move(config_path))
{
    const bool file_exists = path && QFile::exists(*path);
    if (file_exists)
    {
        const std::string shown = QDir::toNativeSeparators(*path).toStdString();
        try
        {
            // A file that loads gets no defaults added. For keys it lacks, the fallback passed to
            // each getter decides.
            cfg->read_file(*path);
            VLOG_INFO(log, "설정 파일 로드: {}", shown);
        }
        catch (const std::exception &error)
        {
            VLOG_ERROR(log, "설정 파일 로드 실패, 기본값 대체: {}\n{}", error.what(), describe_exception(error));
            // A failed read_file has changed nothing, so the defaults go into an empty object and
            // do not mix with half a file.
            fill_defaults(*cfg);
        }
    }
    else
    {
        if (path)
            VLOG_INFO(log, "설정 파일 없음(or 미사용). 인메모리 기본값 사용: {}",
                      QDir::toNativeSeparators(*path).toStdString());
        fill_defaults(*cfg);
    }
    // Laid over the file or the defaults, so a saved choice wins over both.
    if (choices_path)
        cfg->load_choices(*choices_path);
    // Must stay last, or a headless value from the layers above would override the environment
    // variable.
    apply_environment(*cfg);
}

// A fixed text picked by target system when the program is built; it does not look at the Chrome
// that is installed.
QString default_user_agent()
{
#if defined(Q_OS_MACOS)
    return QStringLiteral("Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) "
                          "Chrome/134.0.0.0 Safari/537.36");
#elif defined(Q_OS_WIN)
    return QStringLiteral("Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
                          "Chrome/134.0.0.0 Safari/537.36");
#else
    return QStringLiteral("Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
                          "Chrome/134.0.0.0 Safari/537.36");
#endif
}
} // namespace vorn
