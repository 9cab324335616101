#pragma once

#include <spdlog/spdlog.h>

#include <exception>
#include <memory>
#include <string>
#include <string_view>

// Named loggers that all write to this run's one session log file.
//
//   static const vorn::Logger log = vorn::setup_logger("vorn.application.queue_manager");
//   VLOG_INFO(log, "[QueueManager] Entry added, queue size: {}", n);
//
// The VLOG_* macros record the source line of the call. Logging never throws into its caller.
namespace vorn
{
using Logger = std::shared_ptr<spdlog::logger>;

inline constexpr const char *LEVELS[] = {"DEBUG", "INFO", "WARNING", "ERROR", "CRITICAL"};

// The first call fixes the run's log file and whether every logger also writes to standard error
// (KREAM_CONSOLE_LOG exactly "1" at that moment).
Logger setup_logger(const std::string &name);
void set_log_level(const std::string &level_name);
std::string get_log_level();

// The run's session log file, fixed on first use. Empty when the data folder cannot be created.
std::string session_log_path();

// Values registered here (passwords, tokens, cookie values) are replaced by "********" in every
// line before it reaches any output. Register before the value can appear in a message.
void register_secret(std::string_view secret);
void forget_secret(std::string_view secret);

// "TypeName: what()" lines of an exception and its nested causes, for records that carry a trace.
std::string describe_exception(const std::exception &error);
std::string describe_current_exception();
} // namespace vorn

#define VLOG_DEBUG(logger, ...) SPDLOG_LOGGER_CALL((logger), spdlog::level::debug, __VA_ARGS__)
#define VLOG_INFO(logger, ...) SPDLOG_LOGGER_CALL((logger), spdlog::level::info, __VA_ARGS__)
#define VLOG_WARNING(logger, ...) SPDLOG_LOGGER_CALL((logger), spdlog::level::warn, __VA_ARGS__)
#define VLOG_ERROR(logger, ...) SPDLOG_LOGGER_CALL((logger), spdlog::level::err, __VA_ARGS__)
#define VLOG_CRITICAL(logger, ...) SPDLOG_LOGGER_CALL((logger), spdlog::level::critical, __VA_ARGS__)
