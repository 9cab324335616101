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
    return [chrome_binary, manager](const std::vector<std::string> &args) {
        webdriver::ChromeLaunchOptions options;
        options.arguments = args;
        options.chrome_binary = chrome_binary;
        std::optional<ChromeVersion> chrome;
        if (!chrome_binary.isEmpty())
            chrome = ChromeVersionDetector().probe(chrome_binary);
        if (chrome)
            options.chromedriver_path = manager->driver_for(*chrome).path;
        else if (!webdriver::find_chromedriver(chrome_binary))
            report_status(QString::fromUtf8(DRIVER_UNAVAILABLE_MESSAGE));
        auto session = webdriver::launch_chrome(options);
        if (chrome)
            manager->remove_other_versions(*chrome);
        return session;
    };
}

std::shared_ptr<webdriver::Session> BrowserManager::get_driver()
{
    std::lock_guard lock(m_mutex);
    if (m_closed)
        throw BrowserClosedError();
    if (m_driver)
        return m_driver;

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

    try
    {
        const ScopedStatusReporter reporting([this](const QString &text) { _report(text); });
        auto session = m_factory(arguments);
        if (!session)
            throw std::runtime_error("the browser start returned no session");
        m_driver = std::move(session);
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
    if (m_closed)
    {
        // Closed while this start ran: the new browser must not outlive the program.
        const auto started = std::move(m_driver);
        try
        {
            started->quit();
        }
        catch (...)
        {}
        throw BrowserClosedError();
    }
    VLOG_INFO(browser_log(), "표준 WebDriver 세션이 시작되었습니다.");
    return m_driver;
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

void BrowserManager::reset_driver()
{
    std::lock_guard lock(m_mutex);
    if (m_driver)
    {
        try
        {
            m_driver->quit();
        }
        catch (...)
        {
            // A browser that is already gone is exactly what a reset is for.
        }
    }
    m_driver.reset();
}

void BrowserManager::quit()
{
    std::lock_guard lock(m_mutex);
    _quit_session(false);
}

void BrowserManager::close()
{
    m_closed = true;
    std::lock_guard lock(m_mutex);
    _quit_session(true);
}

void BrowserManager::_quit_session(bool forget_on_failure)
{
    if (!m_driver)
        return;
    VLOG_INFO(browser_log(), "WebDriver를 종료합니다.");
    const auto driver = forget_on_failure ? std::move(m_driver) : m_driver;
    driver->quit();
    m_driver.reset();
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
