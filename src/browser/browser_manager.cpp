#include "browser/browser_manager.h"

#include "browser/chromedriver_service.h"
#include "platform/config.h"
#include "platform/logger.h"

#include <QByteArray>
#include <QtGlobal>

#include <exception>
#include <optional>
#include <stdexcept>

namespace vorn
{
namespace
{
const Logger &browser_log()
{
    static const Logger log = setup_logger("vorn.infrastructure.browser");
    return log;
}

const char *const START_FAILED_MESSAGE =
    "Chrome WebDriver를 초기화할 수 없습니다. Chrome 브라우저가 설치되어 있는지 확인하세요.";

// The log shows flags the way the seller's support has always read them.
const char *flag_word(bool value) { return value ? "True" : "False"; }

constexpr const char *DEBUGGING_PORT_VARIABLE = "KREAM_REMOTE_DEBUGGING_PORT";

// DevTools on a known port lets any local program, and any other user of the computer, attach to the
// seller's logged-in browser and read its cookies; chromedriver reaches the browser on a port of its
// own. So the port opens only when the seller asks for it to debug, by the environment variable.
std::optional<int> requested_debugging_port()
{
    if (!qEnvironmentVariableIsSet(DEBUGGING_PORT_VARIABLE))
        return std::nullopt;
    const QString value = qEnvironmentVariable(DEBUGGING_PORT_VARIABLE).trimmed();
    if (value.isEmpty())
        return std::nullopt;
    bool ok = false;
    const int port = value.toInt(&ok);
    if (!ok || port < 1 || port > 65535)
    {
        VLOG_WARNING(browser_log(), "{} 값이 포트 번호(1-65535)가 아니어서 원격 디버깅 포트를 열지 않습니다: {}",
                     DEBUGGING_PORT_VARIABLE, value.toStdString());
        return std::nullopt;
    }
    return port;
}
} // namespace

BrowserManager::BrowserManager(IniConfig &config, SessionFactory factory, std::vector<std::string> extra_arguments)
    : m_config(config), m_factory(std::move(factory)), m_extra_arguments(std::move(extra_arguments))
{}

BrowserSessionFactory chrome_session_factory(const QString &chrome_binary)
{
    return chrome_session_factory(chrome_binary, DriverManagerOptions{});
}

BrowserSessionFactory chrome_session_factory(const QString &chrome_binary, DriverManagerOptions drivers)
{
    auto manager = std::make_shared<const DriverManager>(std::move(drivers));
    return [chrome_binary, manager](const std::vector<std::string> &args, std::stop_token cancel) {
        webdriver::ChromeLaunchOptions options;
        options.arguments = args;
        options.chrome_binary = chrome_binary;
        std::optional<ChromeVersion> chrome;
        if (!chrome_binary.isEmpty())
            chrome = ChromeVersionDetector().probe(chrome_binary);
        if (chrome)
            options.chromedriver_path = manager->driver_for(*chrome, cancel).path;
        else if (!webdriver::find_chromedriver(chrome_binary))
            report_status(QString::fromUtf8(DRIVER_UNAVAILABLE_MESSAGE));
        if (cancel.stop_requested())
            throw BrowserStartCancelledError();
        options.stop = cancel;
        std::shared_ptr<webdriver::Session> session;
        try
        {
            session = webdriver::launch_chrome(options);
        }
        catch (const std::exception &)
        {
            // A start cut short by the cancel fails in whatever way chromedriver's end makes it fail.
            if (cancel.stop_requested())
                throw BrowserStartCancelledError();
            throw;
        }
        if (chrome)
            manager->remove_other_versions(*chrome);
        return session;
    };
}

std::shared_ptr<webdriver::Session> BrowserManager::get_driver(std::stop_token stop)
{
    std::unique_lock lock(m_mutex);
    for (;;)
    {
        if (m_closed)
            throw BrowserClosedError();
        if (m_driver)
            return m_driver;
        if (!m_starting)
            break;
        if (stop.stop_requested())
            throw BrowserStartCancelledError();
        // Another caller's start is under way: its browser is ours too, and when it fails or is
        // cancelled this call starts one itself.
        m_start_ended.wait(lock, stop, [this] { return !m_starting || m_closed; });
    }
    if (stop.stop_requested())
        throw BrowserStartCancelledError();
    m_starting = true;
    m_start_cancel = std::stop_source();
    const std::stop_token cancel = m_start_cancel.get_token();
    const std::uint64_t generation = m_generation;
    std::stop_source own_start = m_start_cancel;
    lock.unlock();
    // The caller's stop cancels the start it runs (only its own: the source was made above).
    const std::stop_callback caller_stopped(stop, [&own_start] { own_start.request_stop(); });

    const auto end_start = [this] {
        m_starting = false;
        m_start_ended.notify_all();
    };

    std::shared_ptr<webdriver::Session> session;
    try
    {
        const bool headless = is_headless();
        VLOG_INFO(browser_log(), "브라우저 Headless 상태: {}", flag_word(headless));
        if (headless)
            VLOG_INFO(browser_log(), "Headless 모드로 브라우저를 설정합니다.");
        VLOG_INFO(browser_log(), "Chrome WebDriver 초기화를 시도합니다...");

        const std::optional<int> debugging_port = headless ? std::nullopt : requested_debugging_port();
        std::vector<std::string> arguments = chrome_arguments(headless, debugging_port);
        if (debugging_port)
            VLOG_INFO(browser_log(), "원격 디버깅 포트 활성화: {}", *debugging_port);
        arguments.insert(arguments.end(), m_extra_arguments.begin(), m_extra_arguments.end());

        const ScopedStatusReporter reporting([this](const QString &text) { _report(text); });
        session = m_factory(arguments, cancel);
        if (!session)
            throw std::runtime_error("the browser start returned no session");
    }
    catch (...)
    {
        const std::exception_ptr failure = std::current_exception();
        {
            const std::lock_guard relock(m_mutex);
            end_start();
        }
        if (cancel.stop_requested())
        {
            // Given up on purpose: no failure for the seller to read.
            VLOG_INFO(browser_log(), "브라우저 시작이 취소되었습니다.");
            if (m_closed)
                throw BrowserClosedError();
            throw BrowserStartCancelledError();
        }
        try
        {
            std::rethrow_exception(failure);
        }
        catch (const std::exception &error)
        {
            VLOG_ERROR(browser_log(), "표준 WebDriver 세션 시작 실패: {}\n{}", error.what(), describe_exception(error));
            std::throw_with_nested(std::runtime_error(START_FAILED_MESSAGE));
        }
        catch (...)
        {
            VLOG_ERROR(browser_log(), "표준 WebDriver 세션 시작 실패: {}", describe_current_exception());
            std::throw_with_nested(std::runtime_error(START_FAILED_MESSAGE));
        }
    }

    lock.lock();
    end_start();
    if (m_closed || generation != m_generation || cancel.stop_requested())
    {
        // Closed, reset, quit or stopped while this start ran: the new browser must not outlive that.
        lock.unlock();
        try
        {
            session->quit();
        }
        catch (...)
        {}
        if (m_closed)
            throw BrowserClosedError();
        throw BrowserStartCancelledError();
    }
    m_driver = session;
    VLOG_INFO(browser_log(), "표준 WebDriver 세션이 시작되었습니다.");
    return session;
}

bool BrowserManager::has_driver() const
{
    std::lock_guard lock(m_mutex);
    return m_driver != nullptr;
}

bool BrowserManager::is_headless() const
{
    // The environment wins over the configuration when the two disagree.
    if (qEnvironmentVariableIsSet("KREAM_HEADLESS"))
    {
        const QString value = qEnvironmentVariable("KREAM_HEADLESS").toLower();
        return value != QLatin1String("0") && value != QLatin1String("false") && value != QLatin1String("no");
    }
    return m_config.get_boolean(u"Browser", u"headless", true);
}

void BrowserManager::set_headless(bool headless)
{
    if (!m_config.has_section(u"Browser"))
        m_config.assign_section(u"Browser", {});
    m_config.set(u"Browser", u"headless", headless ? QStringLiteral("yes") : QStringLiteral("no"));
    qputenv("KREAM_HEADLESS", headless ? QByteArray("1") : QByteArray("0"));
    VLOG_INFO(browser_log(), "브라우저 모드 설정: headless={}", flag_word(headless));
}

void BrowserManager::_cancel_start()
{
    ++m_generation;
    if (m_starting)
        m_start_cancel.request_stop();
}

void BrowserManager::reset_driver()
{
    std::shared_ptr<webdriver::Session> driver;
    {
        std::lock_guard lock(m_mutex);
        _cancel_start();
        driver = std::move(m_driver);
    }
    if (!driver)
        return;
    try
    {
        driver->quit();
    }
    catch (...)
    {
        // A browser that is already gone is exactly what a reset is for.
    }
}

void BrowserManager::quit()
{
    std::shared_ptr<webdriver::Session> driver;
    {
        std::lock_guard lock(m_mutex);
        _cancel_start();
        driver = m_driver;
    }
    _quit_session(driver);
}

void BrowserManager::close()
{
    m_closed = true;
    std::shared_ptr<webdriver::Session> driver;
    {
        std::lock_guard lock(m_mutex);
        _cancel_start();
        driver = std::move(m_driver);
        // Callers waiting for a start learn at once that none will come.
        m_start_ended.notify_all();
    }
    _quit_session(driver);
}

void BrowserManager::_quit_session(const std::shared_ptr<webdriver::Session> &driver)
{
    if (!driver)
        return;
    VLOG_INFO(browser_log(), "WebDriver를 종료합니다.");
    driver->quit();
    {
        std::lock_guard lock(m_mutex);
        if (m_driver == driver)
            m_driver.reset();
    }
    VLOG_INFO(browser_log(), "WebDriver 종료 완료.");
}

void BrowserManager::set_status_reporter(StatusReporter reporter)
{
    std::lock_guard lock(m_reporter_mutex);
    m_reporter = std::move(reporter);
}

void BrowserManager::_report(const QString &text) const
{
    std::lock_guard lock(m_reporter_mutex);
    if (m_reporter)
        m_reporter(text);
}

std::vector<std::string> BrowserManager::chrome_arguments(bool headless, std::optional<int> debugging_port) const
{
    std::vector<std::string> arguments;
    const QString user_agent = m_config.get(u"Browser", u"user_agent");
    if (!user_agent.isEmpty())
        arguments.push_back("--user-agent=" + user_agent.toStdString());
    if (headless)
        arguments.insert(arguments.end(),
                         {"--headless=new", "--disable-gpu", "--window-size=1920,1080", "--start-maximized"});
    else if (debugging_port)
        arguments.push_back("--remote-debugging-port=" + std::to_string(*debugging_port));
    arguments.insert(arguments.end(),
                     {"--no-sandbox", "--disable-dev-shm-usage", "--disable-blink-features=AutomationControlled"});
    return arguments;
}
} // namespace vorn
