/*
 * Puts fake logind, screensaver, session and notification objects on a D-Bus connection and keeps
 * the state that tests inspect. The constructor registers one small QObject per requested flag; Qt
 * turns incoming bus calls into calls of its slots. Each slot first records its arguments in the
 * shared call list, then asks FakeDesktopServices for a lock, a cookie or an id, or hands a cookie
 * back. held() combines the two kinds of inhibition: pipes that still have a writer, and cookies
 * not yet returned.
 */
#include "support/fake_desktop_services.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusUnixFileDescriptor>
#include <QStringList>
#include <QVariantMap>

#include <algorithm>
#include <atomic>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace vorn::test
{
namespace
{
// The class info sets the interface name the slots are exported under; without it Qt would derive
// one from the class name and calls naming the real interface would not match.
class LogindManager final : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

public:
    explicit LogindManager(FakeDesktopServices &services) : m_services(services) {}

public slots:
    QDBusUnixFileDescriptor Inhibit(const QString &what, const QString &who, const QString &why, const QString &mode)
    {
        m_services.record(QStringLiteral("logind"), QStringLiteral("Inhibit"), {what, who, why, mode});
        // QDBusUnixFileDescriptor duplicates the descriptor it is given, so the original has to be
        // closed here. Left open in this process, it would keep the pipe from ever hanging up, and
        // held() would count this lock for good.
        const int write_end = m_services.grant_lock();
        QDBusUnixFileDescriptor lock(write_end); // a copy of its own
        ::close(write_end);
        return lock;
    }

private:
    FakeDesktopServices &m_services;
};

class ScreenSaver final : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")

public:
    explicit ScreenSaver(FakeDesktopServices &services) : m_services(services) {}

public slots:
    uint Inhibit(const QString &application, const QString &reason)
    {
        m_services.record(QStringLiteral("screensaver"), QStringLiteral("Inhibit"), {application, reason});
        return m_services.grant_cookie();
    }
    void UnInhibit(uint cookie)
    {
        m_services.record(QStringLiteral("screensaver"), QStringLiteral("UnInhibit"), {cookie});
        m_services.give_back(cookie);
    }

private:
    FakeDesktopServices &m_services;
};

class GnomeSessionManager final : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.gnome.SessionManager")

public:
    explicit GnomeSessionManager(FakeDesktopServices &services) : m_services(services) {}

public slots:
    uint Inhibit(const QString &application, uint toplevel_xid, const QString &reason, uint flags)
    {
        m_services.record(QStringLiteral("gnome"), QStringLiteral("Inhibit"),
                          {application, toplevel_xid, reason, flags});
        return m_services.grant_cookie();
    }
    // Spelled with a small i, unlike ScreenSaver's UnInhibit: D-Bus member names are
    // case-sensitive and come straight from the slot names.
    void Uninhibit(uint cookie)
    {
        m_services.record(QStringLiteral("gnome"), QStringLiteral("Uninhibit"), {cookie});
        m_services.give_back(cookie);
    }

private:
    FakeDesktopServices &m_services;
};

class Notifications final : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    explicit Notifications(FakeDesktopServices &services) : m_services(services) {}

public slots:
    uint Notify(const QString &application, uint replaces_id, const QString &icon, const QString &summary,
                const QString &body, const QStringList &actions, const QVariantMap &hints, int expire_timeout)
    {
        m_services.record(QStringLiteral("notifications"), QStringLiteral("Notify"),
                          {application, replaces_id, icon, summary, body, actions, hints, expire_timeout});
        // A new id is handed out even when replaces_id is not zero; that argument is only
        // recorded. The first id is 1.
        return m_services.next_notification_id();
    }

private:
    FakeDesktopServices &m_services;
};
} // namespace

QString FakeDesktopServices::bus_address() { return qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"); }

FakeDesktopServices::FakeDesktopServices(int services)
{
    // connectToBus returns the existing connection when a name is already in use, so each instance
    // needs its own: fake-desktop-1, then fake-desktop-2.
    static std::atomic<int> serial{0};
    m_connection_name = QStringLiteral("fake-desktop-%1").arg(++serial);
    QDBusConnection bus = QDBusConnection::connectToBus(bus_address(), m_connection_name);
    m_ok = bus.isConnected();
    // Once one registration fails, m_ok stays false and later offers do nothing. With services =
    // 5, only logind (1) and gnome_session (4) pass the flag test.
    const auto offer = [&](int flag, const char *name, const char *path, std::unique_ptr<QObject> object) {
        if ((services & flag) == 0 || !m_ok)
            return;
        // The object goes up before the name is claimed, so a client that sees the name also finds
        // the object.
        m_ok = bus.registerObject(QLatin1String(path), object.get(), QDBusConnection::ExportAllSlots) &&
               bus.registerService(QLatin1String(name));
        // registerObject does not take ownership; m_objects keeps the object alive for as long as
        // it may be called.
        m_objects.push_back(std::move(object));
    };
    offer(logind, "org.freedesktop.login1", "/org/freedesktop/login1", std::make_unique<LogindManager>(*this));
    offer(screensaver, "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
          std::make_unique<ScreenSaver>(*this));
    offer(gnome_session, "org.gnome.SessionManager", "/org/gnome/SessionManager",
          std::make_unique<GnomeSessionManager>(*this));
    offer(notifications, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
          std::make_unique<Notifications>(*this));
}

FakeDesktopServices::~FakeDesktopServices()
{
    // Leaving the bus first gives up the names and stops calls before the members that the service
    // objects refer to are destroyed.
    QDBusConnection::disconnectFromBus(m_connection_name);
    for (const int read_end : m_lock_read_ends)
        ::close(read_end);
}

std::vector<FakeDesktopServices::Call> FakeDesktopServices::calls_to(const QString &service) const
{
    std::vector<Call> found;
    std::copy_if(m_calls.begin(), m_calls.end(), std::back_inserter(found),
                 [&](const Call &call) { return call.service == service; });
    return found;
}

int FakeDesktopServices::held() const
{
    int open_locks = 0;
    for (const int read_end : m_lock_read_ends)
    {
        // A pipe whose every write end is closed reads as hung up.
        pollfd poll_fd{read_end, POLLIN, 0};
        // With a zero timeout, poll returns 0 when there is nothing to report, which means a write
        // end is still open somewhere. A hang-up makes it return 1, although only POLLIN was asked
        // for.
        if (::poll(&poll_fd, 1, 0) == 0)
            ++open_locks;
    }
    return open_locks + static_cast<int>(m_cookies.size());
}

// Keeps the read end until destruction and passes the write end to the caller, who must close it.
// O_CLOEXEC matters because a child process inheriting the write end would make a released lock
// look held. Returns -1, with nothing stored, if no pipe can be made.
int FakeDesktopServices::grant_lock()
{
    int ends[2] = {-1, -1};
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return -1;
    m_lock_read_ends.push_back(ends[0]);
    return ends[1];
}

uint FakeDesktopServices::grant_cookie()
{
    // Both cookie services draw from this counter, so their cookies never collide before it wraps;
    // the first is 101.
    m_cookies.push_back(++m_next_cookie);
    return m_next_cookie;
}

// An unknown or already returned cookie changes nothing here, though the call itself has been
// recorded.
void FakeDesktopServices::give_back(uint cookie) { std::erase(m_cookies, cookie); }

void FakeDesktopServices::record(const QString &service, const QString &member, const QVariantList &arguments)
{
    m_calls.push_back({service, member, arguments});
}
} // namespace vorn::test

#include "fake_desktop_services.moc"
