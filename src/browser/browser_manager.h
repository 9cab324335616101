#pragma once

#include "browser/driver_manager.h"
#include "browser/webdriver_client.h"
#include "platform/status_reporter.h"

#include <QString>

#include <atomic>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vorn
{
class IniConfig;

// Starts a browser with these command-line arguments. Throws when it cannot.
using BrowserSessionFactory = std::function<std::shared_ptr<webdriver::Session>(const std::vector<std::string> &args)>;

// The program's factory: Chrome through a chromedriver of our own, keeping no chromedriver log. With a
// `chrome_binary`, each start reads that Chrome's version (it may have updated itself meanwhile) and
// gets a driver of the same major from the driver manager, fetching one when none is at hand. An
// empty `chrome_binary` lets chromedriver find the browser itself, with the driver from
// VORN_CHROMEDRIVER or the PATH, and never fetches.
BrowserSessionFactory chrome_session_factory(const QString &chrome_binary = {});
BrowserSessionFactory chrome_session_factory(const QString &chrome_binary, DriverManagerOptions drivers);

// The browser manager was closed: the program is ending, and no browser is started any more.
class BrowserClosedError : public std::runtime_error
{
public:
    BrowserClosedError() : std::runtime_error("브라우저가 닫혔습니다 (VORN 종료 중).") {}
};

// The program's one Chrome WebDriver session, shared by login, search, product detail and the
// macro. Chrome is started on the first get_driver() with arguments chosen by the headless setting
// and the configured User-Agent; the manager never navigates. A windowed browser opens DevTools on a
// fixed port only when KREAM_REMOTE_DEBUGGING_PORT names one.
class BrowserManager final
{
public:
    using SessionFactory = BrowserSessionFactory;

    // `config` must outlive the manager. `extra_arguments` are appended after the program's own
    // arguments, for machines that need more (a test machine without network, for one); the program
    // itself passes none.
    explicit BrowserManager(IniConfig &config, SessionFactory factory = chrome_session_factory(),
                            std::vector<std::string> extra_arguments = {});
    BrowserManager(const BrowserManager &) = delete;
    BrowserManager &operator=(const BrowserManager &) = delete;

    IniConfig &config() const noexcept { return m_config; }

    // The shared session, started on first use. Two threads asking at once get one browser: the
    // second waits for the first start. A session whose browser died is returned as it is until
    // reset_driver(); callers recognise that by the errors (webdriver::is_browser_gone).
    // Throws std::runtime_error when Chrome cannot be started; the next call tries again. Throws
    // BrowserClosedError once the manager is closed.
    std::shared_ptr<webdriver::Session> get_driver();

    // Whether a session is held now (started and not reset or quit).
    bool has_driver() const;

    // KREAM_HEADLESS when set (anything but 0/false/no means headless), else Browser headless,
    // true when missing.
    bool is_headless() const;

    // Records the preference in the configuration and the environment; applies from the next start.
    void set_headless(bool headless);

    // Quits the session, ignoring any failure, and forgets it.
    void reset_driver();

    // Quits the session and forgets it; a failure reaches the caller and the session is kept.
    void quit();

    // Quits the session for good, at the program's end: a worker that asks for the browser afterwards
    // (a search or detail fetch still on its way) gets BrowserClosedError instead of a new Chrome, and
    // a start in progress is quit as soon as it is done. A failure of the quit reaches the caller; the
    // manager stays closed.
    void close();
    bool is_closed() const noexcept { return m_closed; }

    // Receives the texts a browser start has for the user (a driver download's progress, why it
    // failed), on the thread that starts the browser. Replacing or clearing it waits for a text being
    // delivered, so an owner that clears it before going away is never called afterwards.
    void set_status_reporter(StatusReporter reporter);

private:
    std::vector<std::string> chrome_arguments(bool headless, std::optional<int> debugging_port) const;
    void _report(const QString &text) const;
    // Quits the session under m_mutex; `forget_on_failure` drops it even when the quit fails.
    void _quit_session(bool forget_on_failure);

    IniConfig &m_config;
    const SessionFactory m_factory;
    const std::vector<std::string> m_extra_arguments;

    // Held for the whole start, so a concurrent caller waits for the one browser being started.
    mutable std::mutex m_mutex;
    std::shared_ptr<webdriver::Session> m_driver;
    // Set before m_mutex is taken, so that a start in progress sees it when it ends.
    std::atomic<bool> m_closed{false};

    // Apart from m_mutex, so the interface thread can change it while a start runs.
    mutable std::mutex m_reporter_mutex;
    StatusReporter m_reporter;
};
} // namespace vorn
