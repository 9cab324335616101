#include "platform/instance_lock.h"

#include "platform/app_paths.h"

#include <QDir>

namespace vorn
{
InstanceLock::InstanceLock(const QString &lock_path) : m_lock(lock_path)
{
    // A running VORN holds its lock for hours: only a dead holder makes the lock stale, never its age.
    m_lock.setStaleLockTime(0);
}

InstanceLock::Outcome InstanceLock::acquire()
{
    m_holder_pid = 0;
    if (m_lock.tryLock(0))
        return Outcome::Acquired;
    if (m_lock.error() != QLockFile::LockFailedError)
        return Outcome::Unavailable;
    QString hostname;
    QString application;
    if (!m_lock.getLockInfo(&m_holder_pid, &hostname, &application))
        m_holder_pid = 0;
    return Outcome::HeldByAnother;
}

QString instance_lock_path() { return QDir(paths::APP_ROOT()).filePath(QStringLiteral("vorn.lock")); }
} // namespace vorn
