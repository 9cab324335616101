#pragma once

#include <QLockFile>
#include <QString>

#include <memory>

namespace vorn
{
// Keeps a second VORN away from a data folder that one already uses: two processes writing the same
// queue.json and session files would overwrite each other's queue. The lock lives as long as this
// object; a lock left by a process that died is taken over.
class InstanceLock final
{
public:
    enum class Outcome
    {
        Acquired,
        HeldByAnother,
        // The folder could not take the lock file (no folder, no permission): nothing to protect then.
        Unavailable,
    };

    explicit InstanceLock(const QString &lock_path);

    Outcome acquire();
    // The holder's process id when acquire() met a live lock, 0 when unknown.
    qint64 holder_pid() const { return m_holder_pid; }
    QString path() const { return m_lock.fileName(); }

private:
    QLockFile m_lock;
    qint64 m_holder_pid = 0;
};

// The lock file of the user's data folder.
QString instance_lock_path();
} // namespace vorn
