#include "platform/instance_lock.h"

#include "platform/app_paths.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

namespace vorn
{
namespace
{
// Longer than a starting VORN takes between creating its lock file and writing its process into it.
constexpr qint64 UNREADABLE_LOCK_GRACE_SECONDS = 10;
} // namespace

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
    if (m_lock.getLockInfo(&m_holder_pid, &hostname, &application))
        return Outcome::HeldByAnother;
    m_holder_pid = 0;
    // A lock that names no holder (left empty or garbled by a power loss right after it was made) is
    // nobody's, once it is older than a start could leave it unwritten.
    const QFileInfo file(m_lock.fileName());
    if (file.exists() && file.lastModified().secsTo(QDateTime::currentDateTime()) > UNREADABLE_LOCK_GRACE_SECONDS &&
        m_lock.removeStaleLockFile() && m_lock.tryLock(0))
        return Outcome::Acquired;
    return Outcome::HeldByAnother;
}

QString instance_lock_path() { return QDir(paths::APP_ROOT()).filePath(QStringLiteral("vorn.lock")); }
} // namespace vorn
