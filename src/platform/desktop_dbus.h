#pragma once

#include "platform/desktop_notifier.h"
#include "platform/sleep_inhibitor.h"

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QString>

#include <optional>

class QDBusPendingCallWatcher;

namespace vorn
{
// Where the desktop's services are reached. An empty address means the usual bus of that kind; tests
// name their own session bus for both.
struct DbusBuses
{
    QString system_address;
    QString session_address;
};

// A connection of its own to one bus, made the first time it is used and closed with the object.
// Connecting is a blocking round trip to the bus, and the services below are used only during a run:
// not at start-up.
class OnDemandBus final
{
public:
    // An empty address: the usual bus of that type. `kind` names the connection in logs and debuggers.
    OnDemandBus(QString address, QDBusConnection::BusType type, const char *kind);
    ~OnDemandBus();
    OnDemandBus(const OnDemandBus &) = delete;
    OnDemandBus &operator=(const OnDemandBus &) = delete;

    QDBusConnection connection();

private:
    const QString m_address;
    const QDBusConnection::BusType m_type;
    const char *const m_kind;
    QString m_name;
};

// Holds a sleep inhibitor for as long as asked, over D-Bus: logind's "sleep:idle" lock on the system
// bus, else the desktop session's inhibitor (org.freedesktop.ScreenSaver, then org.gnome.SessionManager)
// on the session bus. Every call is asynchronous, so the interface thread never waits on a service; only
// connecting to a bus, at the first hold, is a round trip.
//
// A dying VORN releases either kind: logind drops the lock when the last copy of its descriptor is
// closed, which the system does for a process that ends, and the session services drop the inhibitions
// of a bus name that leaves the bus, which a process's connection does when it ends.
//
// Interface thread only.
class DbusSleepInhibitor final : public QObject, public SleepInhibitor
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DbusSleepInhibitor)

public:
    explicit DbusSleepInhibitor(const DbusBuses &buses = {}, QObject *parent = nullptr);
    ~DbusSleepInhibitor() override;

    bool hold(const std::string &reason) override;
    void release() override;

    // Whether one of the services has granted the hold and it is still held.
    bool is_held() const noexcept { return m_lock.isValid() || m_cookie.has_value(); }

private:
    enum class Service
    {
        logind,
        screensaver,
        gnome_session,
    };
    struct Cookie
    {
        Service service;
        uint value;
    };

    static const char *_service_name(Service service);
    void _ask(Service service);
    // Asks the service after `failed`, or logs (once) that none answers.
    void _try_next(Service failed);
    void _on_answer(QDBusPendingCallWatcher *watcher, Service service, quint64 request);
    void _return_cookie(const Cookie &cookie);

    OnDemandBus m_system_bus;
    OnDemandBus m_session_bus;
    QString m_reason;
    // Counts the holds and releases, so that an answer to an earlier hold is given back at once.
    quint64 m_request = 0;
    bool m_wanted = false;
    bool m_failure_logged = false;
    QDBusUnixFileDescriptor m_lock;
    std::optional<Cookie> m_cookie;
};

// org.freedesktop.Notifications on the session bus. Asynchronous; a service that does not answer is
// logged once.
class DbusNotifier final : public QObject, public DesktopNotifier
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DbusNotifier)

public:
    explicit DbusNotifier(const QString &session_address = {}, QObject *parent = nullptr);
    ~DbusNotifier() override;

    void notify(const QString &title, const QString &body) override;

private:
    OnDemandBus m_session_bus;
    bool m_failure_logged = false;
};
} // namespace vorn
