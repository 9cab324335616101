#include "app/history/run_history_loader.h"

#include "platform/context_relay.h"

#include <memory>

namespace vorn
{
RunHistoryLoader::RunHistoryLoader(QString folder, QObject *parent) : QObject(parent), m_folder(std::move(folder))
{
    qRegisterMetaType<vorn::RunHistory>("vorn::RunHistory");
}

RunHistoryLoader::~RunHistoryLoader() { m_reader.request_stop(); }

void RunHistoryLoader::reload()
{
    if (m_reader.running())
    {
        m_again = true;
        return;
    }
    m_again = false;
    auto relay = std::make_shared<ContextRelay>(this);
    m_reader.start("vorn-run-history", [this, folder = m_folder, relay](std::stop_token) {
        auto history = std::make_shared<RunHistory>(read_run_history(folder));
        relay->deliver([this, history] {
            // The job is returning: its thread is joined before another one starts.
            m_reader.wait(std::chrono::seconds(1));
            emit loaded(*history);
            if (m_again)
                reload();
        });
    });
}
} // namespace vorn
