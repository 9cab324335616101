#pragma once

#include "browser/webdriver_client.h"

#include <QString>

#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

// Starting Chrome through a chromedriver process that we own. chromedriver listens on a loopback port
// of its own choosing; it and the browser it starts never outlive this program (see the .cpp for how
// that is enforced on each system).
namespace vorn::webdriver
{
struct ChromeLaunchOptions
{
    // Chrome command-line arguments, passed in this order in goog:chromeOptions.args.
    std::vector<std::string> arguments;
    // The Chrome binary; empty lets chromedriver find Chrome itself.
    QString chrome_binary;
    // The chromedriver program; empty means find_chromedriver().
    QString chromedriver_path;
    // chromedriver's own log file; empty keeps no log. Its level never records typed text.
    QString chromedriver_log;
    // Time allowed for chromedriver to come up and for the new session to be created.
    std::chrono::milliseconds start_timeout{std::chrono::seconds(60)};
    RequestLimits limits;
    // Ends a start under way at once: chromedriver is ended, which fails the pending session request.
    std::stop_token stop;
};

// chromedriver from, in order: the VORN_CHROMEDRIVER environment variable, the folder of
// `chrome_binary`, the PATH. Nothing when none exists.
std::optional<QString> find_chromedriver(const QString &chrome_binary = {});

// Whether `path` (Chrome's profile folder as a session's capabilities report it) is a profile that
// chromedriver made for the session: a real folder directly inside `temp_folder`, named as chromedriver
// names its temporary folders. chromedriver removes it only after its session has ended, which it has
// no time to do when it is ended with the session; such a folder is then removed by us.
bool is_driver_temporary_profile(const QString &path, const QString &temp_folder);

// Starts chromedriver and a new Chrome session. Throws SessionNotCreatedError (or ConnectionError)
// with chromedriver's own explanation when either cannot be started, or when the start was stopped;
// nothing is left running then.
std::shared_ptr<Session> launch_chrome(const ChromeLaunchOptions &options);
} // namespace vorn::webdriver
