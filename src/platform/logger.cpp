#include "platform/logger.h"

#include "platform/app_paths.h"
#include "platform/append_file.h"
#include "platform/path_text.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <spdlog/sinks/base_sink.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <typeinfo>
#include <vector>

#if defined(__GNUG__)
#include <cxxabi.h>
#endif

namespace vorn
{
namespace
{
// Trace shares the name DEBUG, and whatever is not listed here reads as CRITICAL, so several
// levels can give one name.
const char *level_name(spdlog::level::level_enum level)
{
    switch (level)
    {
    case spdlog::level::trace:
    case spdlog::level::debug:
        return "DEBUG";
    case spdlog::level::info:
        return "INFO";
    case spdlog::level::warn:
        return "WARNING";
    case spdlog::level::err:
        return "ERROR";
    default:
        return "CRITICAL";
    }
}

// Ignores case. A name it does not know gives info, and that includes short forms: "warn" is not
// "WARNING".
spdlog::level::level_enum level_from_name(const std::string &name)
{
    std::string upper = name;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    if (upper == "DEBUG")
        return spdlog::level::debug;
    if (upper == "WARNING")
        return spdlog::level::warn;
    if (upper == "ERROR")
        return spdlog::level::err;
    if (upper == "CRITICAL")
        return spdlog::level::critical;
    return spdlog::level::info;
}

// Secrets are few and change rarely; every line reads them.
class SecretList final
{
public:
    void add(std::string_view secret)
    {
        // An empty string is found at every position, so redact() would go on inserting masks
        // without end.
        if (secret.empty())
            return;
        std::unique_lock lock(m_mutex);
        // A secret added twice is held once, so a single remove() forgets it.
        m_secrets.insert(std::string(secret));
    }

    void remove(std::string_view secret)
    {
        std::unique_lock lock(m_mutex);
        m_secrets.erase(std::string(secret));
    }

    void redact(std::string &text) const
    {
        // A shared lock lets several threads mask lines at once. It is held to the end because
        // `ordered` points at the strings inside the set.
        std::shared_lock lock(m_mutex);
        // Longest first, so a secret that contains another is masked whole.
        std::vector<const std::string *> ordered;
        for (const auto &s : m_secrets)
            ordered.push_back(&s);
        // With "abc" and "abcdef" registered, masking "abc" first would leave "def" readable.
        std::sort(ordered.begin(), ordered.end(), [](auto *a, auto *b) { return a->size() > b->size(); });
        for (const std::string *secret : ordered)
        {
            for (std::size_t pos = text.find(*secret); pos != std::string::npos; pos = text.find(*secret, pos))
            {
                text.replace(pos, secret->size(), "********");
                // Continues behind the mask just written, whose length is 8. A secret made of
                // asterisks would otherwise be found in its own mask again and again.
                pos += 8;
            }
        }
    }

private:
    mutable std::shared_mutex m_mutex;
    std::set<std::string> m_secrets;
};

// Created on first use, so a secret can be registered before any logger exists, even during static
// initialisation.
SecretList &secrets()
{
    static SecretList list;
    return list;
}

// Both sinks build their lines here, so a secret is masked in the file and on the console alike.
// The number after the logger's name is the source line, and it is 0 when the call passed no
// source location.
std::string format_line(const spdlog::details::log_msg &msg)
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(msg.time.time_since_epoch()).count();
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(ms));
    std::string line = local.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss,zzz")).toStdString();
    line += " [";
    line += level_name(msg.level);
    line += "] [";
    line.append(msg.logger_name.data(), msg.logger_name.size());
    line += ':';
    line += std::to_string(msg.source.line);
    line += "] ";
    // Masking works on a copy, since the message belongs to spdlog and goes on to the next sink.
    std::string payload(msg.payload.data(), msg.payload.size());
    secrets().redact(payload);
    line += payload;
    line += '\n';
    return line;
}

// Appends whole lines to the session file and flushes each one, so a killed process leaves the
// file complete up to its last record. The sink's mutex keeps lines of different threads apart.
class SessionFileSink final : public spdlog::sinks::base_sink<std::mutex>
{
public:
    explicit SessionFileSink(QString path) : m_path(std::move(path)) {}

    QString path() const { return m_path; }

protected:
    void sink_it_(const spdlog::details::log_msg &msg) override
    {
        const std::string line = format_line(msg);
        if (!m_file.isOpen() && !open())
        {
            std::fprintf(stderr, "log record dropped: cannot open %s\n", qPrintable(m_path));
            return;
        }
        if (m_file.write(line.data(), static_cast<qint64>(line.size())) != static_cast<qint64>(line.size()) ||
            !m_file.flush())
        {
            std::fprintf(stderr, "log record dropped: cannot write %s\n", qPrintable(m_path));
            m_file.close();
        }
    }
    void flush_() override { m_file.flush(); }

private:
    // Every line goes to the file's end, also past the lines of another process writing the same file.
    bool open()
    {
        const int descriptor = open_for_append(to_path(m_path));
        if (descriptor < 0)
            return false;
        if (m_file.open(descriptor, QIODevice::WriteOnly | QIODevice::Append, QFileDevice::AutoCloseHandle))
            return true;
        close_descriptor(descriptor);
        return false;
    }

    QString m_path;
    QFile m_file;
};

class StderrSink final : public spdlog::sinks::base_sink<std::mutex>
{
protected:
    void sink_it_(const spdlog::details::log_msg &msg) override
    {
        const std::string line = format_line(msg);
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
    }
    void flush_() override { std::fflush(stderr); }
};

// Owns the loggers of the run and decides where they write. m_mutex guards its members, and
// helpers whose names end in _locked expect the caller to hold it already, because locking it
// twice in one thread is not allowed.
class LoggerManager final
{
public:
    Logger setup(const std::string &name)
    {
        std::lock_guard lock(m_mutex);
        Logger logger;
        // Setting up a known name returns the same logger, so callers need not keep it.
        if (auto it = m_loggers.find(name); it != m_loggers.end())
            logger = it->second;
        else
        {
            logger = std::make_shared<spdlog::logger>(name);
            logger->set_error_handler([name](const std::string &error) {
                std::fprintf(stderr, "log record of %s dropped: %s\n", name.c_str(), error.c_str());
            });
        }
        logger->set_level(m_level);

        if (auto file = file_sink_locked())
        {
            const auto &sinks = logger->sinks();
            // A repeated set-up must not add the sink again, or each line would be written twice.
            if (std::find(sinks.begin(), sinks.end(), file) == sinks.end())
            {
                file->set_level(m_level);
                logger->sinks().push_back(file);
            }
        }

        // Decided once, by the first set-up, which comes before .env is read: every logger of the run
        // then agrees, whenever it is set up and whatever .env puts into the environment later.
        if (!m_console)
        {
            const char *console = std::getenv("KREAM_CONSOLE_LOG");
            m_console = console != nullptr && std::string_view(console) == "1";
        }
        if (*m_console)
        {
            const auto &sinks = logger->sinks();
            if (std::find(sinks.begin(), sinks.end(), stderr_sink()) == sinks.end())
            {
                stderr_sink()->set_level(m_level);
                logger->sinks().push_back(stderr_sink());
            }
        }
        m_loggers[name] = logger;
        return logger;
    }

    // The level is stored as well as applied, so loggers set up later start with it. Sinks filter
    // by a level of their own, so they have to follow; one that several loggers share simply gets
    // the same value again.
    void set_level(spdlog::level::level_enum level)
    {
        std::lock_guard lock(m_mutex);
        m_level = level;
        for (auto &[name, logger] : m_loggers)
        {
            logger->set_level(level);
            for (auto &sink : logger->sinks())
                sink->set_level(level);
        }
    }

    spdlog::level::level_enum level() const
    {
        std::lock_guard lock(m_mutex);
        return m_level;
    }

    // May itself create the sink and so fix the session's file name. The path can therefore come
    // back before the file exists; it is empty when the log could not be set up.
    std::string log_path()
    {
        std::lock_guard lock(m_mutex);
        auto sink = file_sink_locked();
        return sink ? sink->path().toStdString() : std::string();
    }

private:
    // The time stamp is taken once, so all loggers of the run share one file. After a failure the
    // result stays null and no further attempt is made, which keeps the message on standard error
    // to one.
    std::shared_ptr<SessionFileSink> file_sink_locked()
    {
        if (m_file_sink || m_file_failed)
            return m_file_sink;
        try
        {
            paths::ensure_directories();
            const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss"));
            const QString path = paths::LOG_DIR() + QStringLiteral("/session_") + stamp + QStringLiteral(".txt");
            m_file_sink = std::make_shared<SessionFileSink>(QFileInfo(path).absoluteFilePath());
        }
        catch (const std::exception &error)
        {
            m_file_failed = true;
            std::fprintf(stderr, "session log unavailable: %s\n", error.what());
        }
        return m_file_sink;
    }

    // Built on first use, so a run without console logging never creates it.
    static const std::shared_ptr<StderrSink> &stderr_sink()
    {
        static const auto sink = std::make_shared<StderrSink>();
        return sink;
    }

    mutable std::mutex m_mutex;
    std::map<std::string, Logger> m_loggers;
    std::shared_ptr<SessionFileSink> m_file_sink;
    bool m_file_failed = false;
    std::optional<bool> m_console;
    spdlog::level::level_enum m_level = spdlog::level::debug;
};

LoggerManager &manager()
{
    static LoggerManager instance;
    return instance;
}

std::string type_name(const std::exception &error)
{
    // typeid on a reference to a polymorphic type gives the type that was thrown, not
    // std::exception.
    const char *raw = typeid(error).name();
#if defined(__GNUG__)
    int status = 0;
    // The demangled name is allocated with malloc, hence std::free as the deleter.
    std::unique_ptr<char, void (*)(void *)> demangled(abi::__cxa_demangle(raw, nullptr, nullptr, &status), std::free);
    if (status == 0 && demangled)
        return demangled.get();
#endif
    return raw;
}
} // namespace

Logger setup_logger(const std::string &name) { return manager().setup(name); }

void set_log_level(const std::string &level_name) { manager().set_level(level_from_name(level_name)); }

// Gives the name from level_name(), not the text that was set: after set_log_level("warn") it
// returns "INFO".
std::string get_log_level() { return level_name(manager().level()); }

std::string session_log_path() { return manager().log_path(); }

void register_secret(std::string_view secret) { secrets().add(secret); }

void forget_secret(std::string_view secret) { secrets().remove(secret); }

// Calls itself for each nested cause, outermost first, so an error B that wraps an error A gives
// "Traceback: B: ..." and then "caused by Traceback: A: ..." on a new line.
std::string describe_exception(const std::exception &error)
{
    std::string text = "Traceback: " + type_name(error) + ": " + error.what();
    try
    {
        // Does nothing when the exception carries no cause, which ends the recursion.
        std::rethrow_if_nested(error);
    }
    catch (const std::exception &cause)
    {
        text += "\n  caused by " + describe_exception(cause);
    }
    catch (...)
    {
        text += "\n  caused by an unknown error";
    }
    return text;
}

// Call it only inside a catch block: the bare throw raises the current exception again to learn
// its type, and with none active it ends the program.
std::string describe_current_exception()
{
    try
    {
        throw;
    }
    catch (const std::exception &error)
    {
        return describe_exception(error);
    }
    catch (...)
    {
        return "Traceback: unknown error";
    }
}
} // namespace vorn
