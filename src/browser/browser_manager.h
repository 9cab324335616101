#pragma once

#include "browser/driver_manager.h"
#include "browser/webdriver_client.h"
#include "platform/status_reporter.h"

#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace vorn
{
class IniConfig;

// Starts a browser with these command-line arguments. Throws when it cannot. `cancel` asks it to give up
// early (a driver download ends at once); a start that returns all the same is quit by the manager.
using BrowserSessionFactory =
    std::function<std::shared_ptr<webdriver::Session>(const std::vector<std::string> &args, std::stop_token cancel)>;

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

// The start was overtaken by a reset or a quit; the browser it started, if any, was quit.
class BrowserStartCancelledError : public std::runtime_error
{
public:
    BrowserStartCancelledError() : std::runtime_error("브라우저 시작이 취소되었습니다.") {}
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
    // BrowserStartCancelledError when a reset or quit overtook this call's start, and BrowserClosedError
    // once the manager is closed (also to a caller waiting for another's start).
    //
    // The start runs without the manager's lock: has_driver, reset_driver, quit and close answer at
    // once while a driver download or Chrome's start is under way, and cancel it. So does `stop`, the
    // caller's own (a macro run's): a waiting caller gives up, a starting one cancels its start; both
    // with BrowserStartCancelledError.
    std::shared_ptr<webdriver::Session> get_driver(std::stop_token stop = {});

    // Whether a session is held now (started and not reset or quit); a start under way is none yet.
    bool has_driver() const;

    // KREAM_HEADLESS when set (anything but 0/false/no means headless), else Browser headless,
    // true when missing.
    bool is_headless() const;

    // Records the preference in the configuration and the environment; applies from the next start.
    void set_headless(bool headless);

    // Quits the session, ignoring any failure, and forgets it; cancels a start under way.
    void reset_driver();

    // Quits the session and forgets it; a failure reaches the caller and the session is kept. Cancels
    // a start under way.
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
    // Cancels a start under way, so that it quits what it started. Under m_mutex.
    void _cancel_start();
    // Quits `driver` outside m_mutex, so a slow quit holds nobody up, and then forgets it unless the
    // session was replaced meanwhile. A failure reaches the caller, and a session still held stays.
    void _quit_session(const std::shared_ptr<webdriver::Session> &driver);

    IniConfig &m_config;
    const SessionFactory m_factory;
    const std::vector<std::string> m_extra_arguments;

    // Guards the fields below; never held while a browser starts or quits.
    mutable std::mutex m_mutex;
    std::shared_ptr<webdriver::Session> m_driver;
    // One start at a time: later callers wait on m_start_ended for its end.
    bool m_starting = false;
    std::condition_variable_any m_start_ended;
    std::stop_source m_start_cancel;
    // Counts resets, quits and the close: a start that began under an older count is stale.
    std::uint64_t m_generation = 0;
    std::atomic<bool> m_closed{false};

    // Apart from m_mutex, so the interface thread can change it while a start runs.
    mutable std::mutex m_reporter_mutex;
    StatusReporter m_reporter;
};
} // namespace vorn
