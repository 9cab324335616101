#pragma once

#include "app/plugin_base.h"
#include "domain/search.h"
#include "platform/worker_thread.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vorn
{
class SearchProductsUseCase;

// The plugin registered as "search": runs catalogue searches on a worker and reports them.
class SearchPlugin final : public PluginBase
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SearchPlugin)

public:
    static constexpr int DEFAULT_LIMIT = 100;

    // Throws std::invalid_argument when `use_case` is null. The result limit is read once, from
    // Search/limit.
    SearchPlugin(const QString &name, BrowserManager &browser, IniConfig &config, PluginManager *plugin_manager,
                 std::shared_ptr<SearchProductsUseCase> use_case);
    // Waits for the searches still running; their results are no longer emitted.
    ~SearchPlugin() override;

    // Returns at once. A blank keyword is answered at once on the calling thread; anything else runs
    // on a thread "vorn-search-{n}" and only the newest request's payload is emitted.
    void search(const QString &keyword);

    int limit() const noexcept { return m_limit; }

signals:
    void search_result(const vorn::SearchPayload &payload);

private:
    void _run_search(const std::string &keyword, long long request_id);

    const std::shared_ptr<SearchProductsUseCase> m_use_case;
    const int m_limit;

    std::mutex m_search_mutex; // guards the counter
    long long m_request_counter = 0;
    bool m_closing = false;

    std::mutex m_threads_mutex;
    std::vector<std::unique_ptr<WorkerThread>> m_threads;
};
} // namespace vorn
