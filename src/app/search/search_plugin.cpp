#include "app/search/search_plugin.h"

#include "app/search.h"
#include "platform/config.h"
#include "platform/logger.h"

#include <chrono>
#include <stdexcept>
#include <string>

namespace vorn
{
namespace
{
const Logger &plugin_log()
{
    static const Logger log = setup_logger("vorn.presentation.plugins.search.search_plugin");
    return log;
}

// A worker is only ever dropped once its search has ended (reaped, or waited for by the destructor), so
// this wait is never reached; it is long because a search uses the plugin and must not be let go.
constexpr std::chrono::milliseconds SEARCH_RELEASE_WAIT = std::chrono::hours(24);

int read_limit(const IniConfig &config) { return config.get_int("Search", "limit", SearchPlugin::DEFAULT_LIMIT); }
} // namespace

SearchPlugin::SearchPlugin(const QString &name, BrowserManager &browser, IniConfig &config,
                           PluginManager *plugin_manager, std::shared_ptr<SearchProductsUseCase> use_case)
    : PluginBase(name, browser, config, plugin_manager), m_use_case(std::move(use_case)), m_limit(read_limit(config))
{
    if (!m_use_case)
        throw std::invalid_argument("SearchPlugin에는 SearchProductsUseCase 의존성이 필요합니다.");
}

SearchPlugin::~SearchPlugin()
{
    {
        std::lock_guard lock(m_search_mutex);
        m_closing = true;
    }
    std::vector<std::unique_ptr<WorkerThread>> threads;
    {
        std::lock_guard lock(m_threads_mutex);
        threads.swap(m_threads);
    }
    // A search ends by itself within its card wait, or at once when the browser has been quit; it uses
    // this plugin, so it is waited for without a limit rather than let go.
    for (const auto &thread : threads)
        thread->wait();
}

void SearchPlugin::search(const QString &keyword)
{
    const std::string trimmed = trim_keyword(keyword.toStdString());
    if (trimmed.empty())
    {
        emit search_result(SearchPayload::failed("검색어를 입력해주세요."));
        return;
    }
    long long request_id = 0;
    {
        std::lock_guard lock(m_search_mutex);
        request_id = ++m_request_counter;
    }
    VLOG_DEBUG(plugin_log(), "검색 요청: keyword='{}', id={}", trimmed, request_id);

    auto thread = std::make_unique<WorkerThread>(SEARCH_RELEASE_WAIT);
    std::lock_guard lock(m_threads_mutex);
    // Finished workers are reaped here, so the list holds only the few that may still run.
    std::erase_if(m_threads, [](const std::unique_ptr<WorkerThread> &done) { return !done->running(); });
    thread->start("vorn-search-" + std::to_string(request_id),
                  [this, trimmed, request_id](std::stop_token) { _run_search(trimmed, request_id); });
    m_threads.push_back(std::move(thread));
}

void SearchPlugin::_run_search(const std::string &keyword, long long request_id)
{
    SearchPayload payload;
    try
    {
        payload = SearchPayload::found(m_use_case->execute(keyword, m_limit));
    }
    catch (const std::invalid_argument &error)
    {
        payload = SearchPayload::failed(error.what());
    }
    catch (const std::exception &error)
    {
        VLOG_ERROR(plugin_log(), "검색 실패: {}", error.what());
        payload = SearchPayload::failed(std::string("검색 중 오류가 발생했습니다: ") + error.what());
    }

    std::lock_guard lock(m_search_mutex);
    if (m_closing)
        return;
    if (request_id != m_request_counter)
    {
        VLOG_DEBUG(plugin_log(), "이전 검색 결과(id={})를 무시합니다 (현재 id={})", request_id, m_request_counter);
        return;
    }
    // Emitted under the lock, so no newer request can slip in between the check and the signal.
    emit search_result(payload);
}
} // namespace vorn
