#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The WebDriver commands this client speaks, each as its HTTP method and path template
// ("POST /session/:sessionId/element"). Path parameters start with a colon.
namespace vorn::webdriver
{
enum class HttpMethod
{
    get,
    post,
    del,
};

// How long a command may take on the wire; page loads and scripts wait for the page.
enum class CommandLimit
{
    command,
    page_load,
    script,
    quit,
};

struct CommandSpec
{
    std::string_view name;
    HttpMethod method;
    std::string_view path;
    CommandLimit limit = CommandLimit::command;
};

// The command of that name; throws UnknownCommandError for a name not in the table.
const CommandSpec &command_spec(std::string_view name);

// The path with :sessionId and the other parameters filled in. A parameter without a value throws
// InvalidArgumentError.
std::string fill_path(std::string_view path_template, std::string_view session_id,
                      const std::vector<std::pair<std::string, std::string>> &params);

std::string_view method_name(HttpMethod method) noexcept;
} // namespace vorn::webdriver
