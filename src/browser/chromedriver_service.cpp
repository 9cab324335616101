/*
 * Starts chromedriver as a child process, reads the port it picked from its output, and asks it
 * over loopback HTTP for a new Chrome session. launch_chrome drives it all: it settles which
 * program to run, retries a start that lost its port, creates the session and hands back a Session
 * whose quit action ends the process. One deadline covers the attempts and the session request
 * together. A stop request aborts the process, which ends whichever wait is pending, so each wait
 * is followed by a look at the stop token to tell a stop from a real failure.
 */
#include "browser/chromedriver_service.h"

#include "browser/driver_process.h"
#include "platform/logger.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <algorithm>
#include <charconv>

namespace vorn::webdriver
{
namespace
{
// Created on the first call and shared by later ones, so no logger is set up during static
// initialisation.
const Logger &log()
{
    static const Logger logger = setup_logger("vorn.infrastructure.chromedriver_service");
    return logger;
}

constexpr std::string_view PORT_LINE = "started successfully on port ";
constexpr std::size_t MAX_REPORTED_OUTPUT = 2000;

#ifdef _WIN32
const QString CHROMEDRIVER_NAME = QStringLiteral("chromedriver.exe");
#else
const QString CHROMEDRIVER_NAME = QStringLiteral("chromedriver");
#endif

// QFileInfo follows links, so a link to an executable file passes, while a folder with the right
// name does not.
bool is_program(const QString &path)
{
    const QFileInfo info(path);
    return info.isFile() && info.isExecutable();
}

// The port from "ChromeDriver was started successfully on port 41263.", once the line is complete.
std::optional<int> announced_port(const std::string &output)
{
    // Called again as output grows, so a missing line only means that the wait goes on.
    const std::size_t at = output.find(PORT_LINE);
    if (at == std::string::npos)
    {
        return std::nullopt;
    }
    const char *first = output.data() + at + PORT_LINE.size();
    const char *last = output.data() + output.size();
    int port = 0;
    const auto [end, error] = std::from_chars(first, last, port);
    // A number that reaches the end of the output may still be growing: "port 412" could become
    // "port 41263.", so at least one character has to follow the digits. Zero, negative and too
    // large values are treated as no port.
    if (error != std::errc() || end == last || port <= 0 || port > 65535)
    {
        return std::nullopt;
    }
    return port;
}

// Cuts to the last 2000 bytes first and trims line ends and spaces after that, so the end of the
// output, where a failing program usually says why, survives in the error message.
std::string tail_of(const std::string &output)
{
    std::string text =
        output.size() > MAX_REPORTED_OUTPUT ? output.substr(output.size() - MAX_REPORTED_OUTPUT) : output;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
    {
        text.pop_back();
    }
    return text;
}

// Asked for any free port, chromedriver takes one on the IPv6 loopback and then the same number on the
// IPv4 one, and exits when another program already holds that: a race a new start wins.
constexpr int MAX_START_ATTEMPTS = 3;

// Looks for the two wordings in the output that mark a start worth repeating; other failures are
// reported at once.
bool lost_its_port(const std::string &output)
{
    return output.find("Address already in use") != std::string::npos ||
           output.find("port not available") != std::string::npos;
}

std::vector<std::string> driver_arguments(const ChromeLaunchOptions &options)
{
    // Port 0 asks for any free port, so the number is unknown until announced_port finds it in the
    // output.
    std::vector<std::string> arguments{"--port=0"};
    // At INFO and below chromedriver writes every command with its body, typed passwords included.
    // WARNING still prints the line that announces the port.
    if (options.chromedriver_log.isEmpty())
    {
        arguments.emplace_back("--log-level=SEVERE");
    }
    else
    {
        arguments.push_back("--log-path=" + QDir::toNativeSeparators(options.chromedriver_log).toStdString());
        arguments.emplace_back("--log-level=WARNING");
    }
    return arguments;
}

Json new_session_request(const ChromeLaunchOptions &options)
{
    Json chrome_options{{"args", options.arguments}};
    // With no binary given the key is left out altogether, rather than sent as an empty path.
    if (!options.chrome_binary.isEmpty())
    {
        chrome_options["binary"] = QDir::toNativeSeparators(options.chrome_binary).toStdString();
    }
    return Json{{"capabilities",
                 {{"alwaysMatch", {{"browserName", "chrome"}, {"goog:chromeOptions", std::move(chrome_options)}}}}}};
}

// Logs the reason and throws, so code after a call to it is not reached. It does not end the
// process: callers that have one running stop it first.
[[noreturn]] void not_created(const std::string &message)
{
    VLOG_ERROR(log(), "Chrome session could not be created: {}", message);
    throw SessionNotCreatedError("session not created", message);
}
} // namespace

std::optional<QString> find_chromedriver(const QString &chrome_binary)
{
    const QString from_environment = qEnvironmentVariable("VORN_CHROMEDRIVER");
    // A value that does not name an executable file is passed over silently and the search goes
    // on.
    if (!from_environment.isEmpty() && is_program(from_environment))
    {
        return from_environment;
    }
    if (!chrome_binary.isEmpty())
    {
        const QString beside = QFileInfo(chrome_binary).absoluteDir().filePath(CHROMEDRIVER_NAME);
        if (is_program(beside))
        {
            return beside;
        }
    }
    const QString on_path = QStandardPaths::findExecutable(CHROMEDRIVER_NAME);
    if (!on_path.isEmpty())
    {
        return on_path;
    }
    return std::nullopt;
}

// Guards a recursive delete, so each condition has to hold: the path is absolute, a real folder
// and not a link, has the expected name part, and its parent is the temp folder itself. Both sides
// are compared in canonical form, since the temp folder may be reached through a link. With /tmp
// as the temp folder, /tmp/scoped_dirA passes, while /tmp/x/scoped_dirA and /tmp/profile do not.
bool is_driver_temporary_profile(const QString &path, const QString &temp_folder)
{
    if (path.isEmpty() || temp_folder.isEmpty())
        return false;
    const QFileInfo profile(path);
    const QString temp = QDir(temp_folder).canonicalPath();
    return profile.isAbsolute() && profile.isDir() && !profile.isSymLink() && !temp.isEmpty() &&
           profile.fileName().contains(QStringLiteral("scoped_dir")) &&
           QDir(profile.absolutePath()).canonicalPath() == temp && profile.canonicalFilePath() != temp;
}

std::shared_ptr<Session> launch_chrome(const ChromeLaunchOptions &options)
{
    QString driver_path = options.chromedriver_path;
    if (driver_path.isEmpty())
    {
        driver_path = find_chromedriver(options.chrome_binary).value_or(QString());
    }
    // An explicit path is checked here too, so a wrong one gives a message that names it instead
    // of a failed process start.
    if (driver_path.isEmpty() || !is_program(driver_path))
    {
        not_created(driver_path.isEmpty() ? std::string("chromedriver was not found")
                                          : "chromedriver was not found at " + driver_path.toStdString());
    }

    // Set once before the loop, so a retry uses up the remaining time and does not begin a new
    // allowance.
    const auto deadline = std::chrono::steady_clock::now() + options.start_timeout;
    std::shared_ptr<DriverProcess> process;
    std::optional<int> port;
    // Left only through the break, with a port and a running process, or through not_created,
    // which throws.
    for (int attempt = 1;; ++attempt)
    {
        try
        {
            process = std::make_shared<DriverProcess>(driver_path.toStdString(), driver_arguments(options));
        }
        catch (const std::runtime_error &error)
        {
            not_created("chromedriver could not be started: " + std::string(error.what()));
        }
        // A stop ends chromedriver, which closes its output and so ends this wait.
        const std::stop_callback end_on_stop(options.stop, [process] { process->abort(); });
        // Negative once the deadline has passed, hence the clamp to zero in the wait below.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // The condition also stores what it found in port, which is how the number gets out of the
        // wait.
        process->wait_for_output(
            [&port](const std::string &output) { return (port = announced_port(output)).has_value(); },
            std::max(left, std::chrono::milliseconds(0)));
        // A stop may arrive just after the port was announced, so a port alone is not enough to go
        // on.
        if (port && !options.stop.stop_requested())
            break;
        const std::string output = process->output();
        process->stop();
        if (options.stop.stop_requested())
            not_created("the start was stopped");
        // The third failed attempt falls through to the error, as does a lost port after the
        // deadline.
        if (attempt < MAX_START_ATTEMPTS && lost_its_port(output) && std::chrono::steady_clock::now() < deadline)
        {
            VLOG_WARNING(log(), "chromedriver lost its port to another program; starting it again ({}/{})", attempt + 1,
                         MAX_START_ATTEMPTS);
            continue;
        }
        not_created("chromedriver did not start: " + (output.empty() ? std::string("no output") : tail_of(output)));
    }
    const std::string base_url = "http://127.0.0.1:" + std::to_string(*port);
    VLOG_DEBUG(log(), "chromedriver listens on {}", base_url);

    Json reply;
    try
    {
        // The session request gets what is left of the start time, but at least one second: with
        // 60 s allowed and 4 s spent, 56 s remain. Only this copy is changed; the session handed
        // back uses the caller's own limits.
        RequestLimits start_limits = options.limits;
        start_limits.command =
            std::max(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()),
                     std::chrono::milliseconds(1000));
        // No session id exists yet, so this client has an empty one and serves for this single
        // request.
        const auto bootstrap = std::make_shared<Session>(base_url, std::string(), start_limits);
        // Chrome's own start can take many seconds; a stop must not wait for it.
        const std::stop_callback end_on_stop(options.stop, [process] { process->abort(); });
        reply = bootstrap->command(command_spec("newSession"), new_session_request(options));
    }
    catch (const WebDriverError &error)
    {
        process->stop();
        // An aborted process makes the request fail like any other connection error, so the token
        // decides which reason is reported.
        not_created(options.stop.stop_requested() ? std::string("the start was stopped") : std::string(error.what()));
    }
    if (options.stop.stop_requested())
    {
        // The session came up just as the stop arrived.
        process->stop();
        not_created("the start was stopped");
    }
    const auto session_id = reply.find("sessionId");
    // On a reply that is not an object, find gives the end iterator, so such a reply ends here as
    // well.
    if (!reply.is_object() || session_id == reply.end() || !session_id->is_string())
    {
        process->stop();
        not_created("chromedriver replied without a session id");
    }

    auto session = std::make_shared<Session>(base_url, session_id->get<std::string>(), options.limits);
    const auto capabilities = reply.find("capabilities");
    // Missing capabilities become an empty object, so the lookups below find nothing instead of
    // meeting a null.
    session->set_capabilities(capabilities != reply.end() ? std::move(*capabilities) : Json::object());
    QString profile;
    if (const auto chrome = session->capabilities().find("chrome");
        chrome != session->capabilities().end() && chrome->is_object())
    {
        const std::string reported = chrome->value("userDataDir", std::string());
        // The reported folder is remembered for deletion only if it passes the temporary profile
        // check; a profile folder chosen by the caller elsewhere leaves this empty and is kept.
        if (is_driver_temporary_profile(QString::fromStdString(reported), QDir::tempPath()))
            profile = QString::fromStdString(reported);
    }
    // The callback holds a share of the process, which keeps it alive after this function returns.
    // The process has to stop before the folder is removed, because open files can block the
    // deletion.
    session->set_on_quit([process, profile] {
        process->stop();
        // Chrome is gone with chromedriver, so nothing holds the profile's files any more.
        if (!profile.isEmpty() && !QDir(profile).removeRecursively())
            VLOG_DEBUG(log(), "Could not remove Chrome's temporary profile {}", profile.toStdString());
    });
    VLOG_INFO(log(), "Chrome {} started through chromedriver {}",
              session->capabilities().value("browserVersion", std::string("?")),
              session->capabilities().contains("chrome")
                  ? session->capabilities()["chrome"].value("chromedriverVersion", std::string("?"))
                  : std::string("?"));
    return session;
}
} // namespace vorn::webdriver
