#pragma once

#include "app/history/run_history.h"
#include "platform/worker_thread.h"

#include <QObject>
#include <QString>

namespace vorn
{
// Reads the run history of a folder on a worker and hands it to the interface thread through
// loaded(). A reload asked for while one reads runs when that one has ended. Interface thread only.
class RunHistoryLoader final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(RunHistoryLoader)

public:
    explicit RunHistoryLoader(QString folder, QObject *parent = nullptr);
    ~RunHistoryLoader() override;

    const QString &folder() const { return m_folder; }
    void reload();

signals:
    void loaded(const vorn::RunHistory &history);

private:
    QString m_folder;
    bool m_again = false;
    WorkerThread m_reader{std::chrono::seconds(2)};
};
} // namespace vorn
