#pragma once

#include <QAnyStringView>
#include <QString>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>

namespace vorn
{
// Raised for INI text that cannot be read and for a write into a section that does not exist.
class IniError final : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Sections of text keys with text values. Section names are case-sensitive; key names are not and
// are stored in lower case. The run's one instance is shared by reference: the browser manager
// writes the headless key from the interface thread while workers read, so every operation takes
// the object's lock and getters hand out copies. A plain mutex, not a reader-writer lock: readers
// hold it only for a lookup and a copy, and glibc's reader-writer lock lets busy readers starve
// the writer (the interface thread).
class IniConfig final
{
public:
    using Section = std::map<QString, QString>;

    IniConfig() = default;
    IniConfig(const IniConfig &) = delete;
    IniConfig &operator=(const IniConfig &) = delete;

    // The fallback when the section or the key is missing.
    QString get(QAnyStringView section, QAnyStringView key, const QString &fallback = {}) const;
    // 1/yes/true/on and 0/no/false/off in any letter case; std::invalid_argument for other text.
    bool get_boolean(QAnyStringView section, QAnyStringView key, bool fallback) const;
    // Decimal text with an optional sign; std::invalid_argument for other text.
    int get_int(QAnyStringView section, QAnyStringView key, int fallback) const;
    bool has_section(QAnyStringView section) const;
    // Throws IniError when the section does not exist.
    void set(QAnyStringView section, QAnyStringView key, const QString &value);
    // Creates or replaces the whole section.
    void assign_section(QAnyStringView section, const Section &values);
    Section items(QAnyStringView section) const;

    // Adds the sections of INI text ("[name]", "key = value" or "key: value", full-line comments
    // starting with ";" or "#"). Throws IniError naming the line when the text is malformed; the
    // object is unchanged then.
    void read_string(const QString &text);
    // Reads a UTF-8 file; throws IniError when it cannot be opened, is not UTF-8 or is malformed.
    void read_file(const QString &path);

    // The seller's choices made in the window are kept in a file of their own (settings.ini), which
    // holds those keys alone: the rest of the run's settings stay as start-up built them. Reads the
    // file's keys over the ones held now, and from then on save_choice writes to it. A missing file
    // changes nothing; one that cannot be read is logged and set aside, and the defaults hold.
    void load_choices(const QString &path);
    // Sets the key (making the section when missing) and writes every choice to the file, whole. The
    // value holds for this run even when the file could not be written; the reason is returned then.
    // Without load_choices, nothing is written.
    std::optional<QString> save_choice(QAnyStringView section, QAnyStringView key, const QString &value);

private:
    std::optional<QString> lookup(QAnyStringView section, QAnyStringView key) const;

    mutable std::mutex m_mutex;
    std::map<QString, Section> m_sections;
    std::optional<QString> m_choices_path;
    std::map<QString, Section> m_choices;
};

// Whether VORN logs in with the stored credentials at start ("[Startup] auto_login", "no" by default).
inline constexpr char STARTUP_SECTION[] = "Startup";
inline constexpr char AUTO_LOGIN_KEY[] = "auto_login";

// The run's settings: the built-in defaults, or a configuration file when one is given, then the
// seller's choices from `choices_path` when one is given, adjusted by KREAM_HEADLESS. Only the choices
// are ever written, and only when the seller changes one.
class ConfigManager final
{
public:
    explicit ConfigManager(std::optional<QString> config_path = std::nullopt,
                           std::optional<QString> choices_path = std::nullopt);
    ConfigManager(const ConfigManager &) = delete;
    ConfigManager &operator=(const ConfigManager &) = delete;

    // Never null. Handed on as IniConfig&; it lives as long as the manager.
    const std::shared_ptr<IniConfig> cfg = std::make_shared<IniConfig>();
    const std::optional<QString> path;
};

// The User-Agent Chrome is started with unless the configuration says otherwise.
QString default_user_agent();
} // namespace vorn
