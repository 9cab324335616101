/*
 * Puts requests for a sleep lock and for desktop notifications on D-Bus without waiting for the
 * replies. A hold walks a chain: one service is asked, its answer arrives later in a callback, and
 * an error there, or an unreachable bus, moves on to the next service. What was granted is kept
 * either as a descriptor or as a numeric cookie, and a release gives back whichever is present. A
 * request counter ties each answer to the hold that caused it, so an answer that comes after a
 * release is undone rather than kept. Notifications share only the connection helper and the
 * logger.
 */
#include "platform/desktop_dbus.h"

#include "platform/logger.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

#include <atomic>
#include <utility>

namespace vorn
{
namespace
{
const Logger &log()
{
    static const Logger logger = setup_logger("vorn.infrastructure.desktop");
    return logger;
}

const QString APP_NAME = QStringLiteral("VORN");
// logind's lock and GNOME's flags: suspend (4) and idle (8), the "sleep:idle" of logind.
constexpr uint GNOME_INHIBIT_SUSPEND_AND_IDLE = 4U | 8U;
} // namespace

const char *DbusSleepInhibitor::_service_name(Service service)
{
    switch (service)
    {
    case Service::logind:
        return "logind";
    case Service::screensaver:
        return "org.freedesktop.ScreenSaver";
    // Leaves the switch for the return at the end, so every path out of the function yields a
    // name.
    case Service::gnome_session:
        break;
    }
    return "org.gnome.SessionManager";
}

OnDemandBus::OnDemandBus(QString address, QDBusConnection::BusType type, const char *kind)
    : m_address(std::move(address)), m_type(type), m_kind(kind)
{}

OnDemandBus::~OnDemandBus()
{
    // The name is empty until the first use, so an object that never connected has nothing to
    // close.
    if (!m_name.isEmpty())
        QDBusConnection::disconnectFromBus(m_name);
}

QDBusConnection OnDemandBus::connection()
{
    // The name is set before connecting, so a failed attempt also counts as the first use: later
    // calls return the same unconnected connection, and callers check isConnected().
    if (m_name.isEmpty())
    {
        // Shared by all instances, because Qt looks connections up by name and two objects with
        // one name would share a connection. The first two could be "vorn-system-1" and
        // "vorn-session-2".
        static std::atomic<int> serial{0};
        m_name = QStringLiteral("vorn-%1-%2").arg(QLatin1String(m_kind)).arg(++serial);
        // A connection of this object's own when an address is given, else the process's bus of that type.
        if (m_address.isEmpty())
            QDBusConnection::connectToBus(m_type, m_name);
        else
            QDBusConnection::connectToBus(m_address, m_name);
    }
    return QDBusConnection(m_name);
}

DbusSleepInhibitor::DbusSleepInhibitor(const DbusBuses &buses, QObject *parent)
    : QObject(parent), m_system_bus(buses.system_address, QDBusConnection::SystemBus, "system"),
      m_session_bus(buses.session_address, QDBusConnection::SessionBus, "session")
{}

// Runs while m_session_bus still exists, so a cookie can still be sent back over it.
DbusSleepInhibitor::~DbusSleepInhibitor() { release(); }

// True means that the hold is wanted, not that a service granted it; is_held() tells that. A
// second hold before release() changes nothing, and the first reason stays in use.
bool DbusSleepInhibitor::hold(const std::string &reason)
{
    if (m_wanted)
        return true;
    m_wanted = true;
    ++m_request;
    m_reason = QString::fromStdString(reason);
    _ask(Service::logind);
    return true;
}

void DbusSleepInhibitor::release()
{
    if (!m_wanted)
        return;
    m_wanted = false;
    // m_wanted alone would not do: after hold (1), release (2) and hold (3), a late answer to
    // request 1 finds m_wanted true again, and only 1 != 3 shows that it is stale.
    ++m_request;
    // The last copy of the descriptor closes here, which ends logind's lock.
    m_lock = QDBusUnixFileDescriptor();
    // The member is emptied before the cookie is sent, so is_held() is false from here on.
    if (m_cookie)
        _return_cookie(*std::exchange(m_cookie, std::nullopt));
}

void DbusSleepInhibitor::_ask(Service service)
{
    QDBusConnection connection = (service == Service::logind ? m_system_bus : m_session_bus).connection();
    if (!connection.isConnected())
    {
        // A call on a bus that was never reached is not answered at all.
        VLOG_DEBUG(log(), "절전 방지 요청 실패 ({}): {}", _service_name(service),
                   connection.lastError().message().toStdString());
        // Runs on in the same call: with neither bus reachable, all three services are passed over
        // before hold() returns.
        _try_next(service);
        return;
    }
    QDBusMessage call;
    switch (service)
    {
    case Service::logind:
        call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
            QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
        call << QStringLiteral("sleep:idle") << APP_NAME << m_reason << QStringLiteral("block");
        break;
    case Service::screensaver:
        call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.ScreenSaver"),
                                              QStringLiteral("/org/freedesktop/ScreenSaver"),
                                              QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("Inhibit"));
        call << APP_NAME << m_reason;
        break;
    case Service::gnome_session:
        call = QDBusMessage::createMethodCall(QStringLiteral("org.gnome.SessionManager"),
                                              QStringLiteral("/org/gnome/SessionManager"),
                                              QStringLiteral("org.gnome.SessionManager"), QStringLiteral("Inhibit"));
        // D-Bus arguments take their type from the C++ type, so the unsigned constants matter:
        // this call has the signature "susu", with flags 4 | 8 = 12.
        call << APP_NAME << 0U << m_reason << GNOME_INHIBIT_SUSPEND_AND_IDLE;
        break;
    }
    auto *watcher = new QDBusPendingCallWatcher(connection.asyncCall(call), this);
    // The request number is copied now, at sending, so the answer can be compared with the counter
    // as it stands on arrival.
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, service, request = m_request](QDBusPendingCallWatcher *finished) {
                _on_answer(finished, service, request);
            });
}

void DbusSleepInhibitor::_on_answer(QDBusPendingCallWatcher *watcher, Service service, quint64 request)
{
    // The watcher keeps the reply, and with it a copy of logind's descriptor, until it is gone.
    watcher->deleteLater();
    const QDBusMessage reply = watcher->reply();
    const bool current = request == m_request && m_wanted;
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
    {
        // A refusal of an outdated request leaves nothing to give back, and asking the next
        // service would take a lock nobody wants.
        if (!current)
            return;
        VLOG_DEBUG(log(), "절전 방지 요청 실패 ({}): {}", _service_name(service),
                   watcher->error().message().toStdString());
        _try_next(service);
        return;
    }
    if (service == Service::logind)
    {
        const auto lock = qdbus_cast<QDBusUnixFileDescriptor>(reply.arguments().front());
        if (current)
            m_lock = lock;
        // Not current: dropping the copies closes the descriptor, which gives the lock back.
    }
    else
    {
        const Cookie cookie{service, reply.arguments().front().toUInt()};
        if (!current)
        {
            // Unlike the descriptor, a cookie is a plain number: dropping it would leave the
            // inhibition in place, so it has to be returned by a call.
            _return_cookie(cookie);
            return;
        }
        m_cookie = cookie;
    }
    // Only an outdated logind answer gets here with current false.
    if (current)
        VLOG_INFO(log(), "절전 방지 적용: {}", _service_name(service));
}

void DbusSleepInhibitor::_try_next(Service failed)
{
    if (failed == Service::logind)
        _ask(Service::screensaver);
    else if (failed == Service::screensaver)
        _ask(Service::gnome_session);
    else if (!m_failure_logged)
    {
        // Never reset, so later holds that fail everywhere stay silent.
        m_failure_logged = true;
        VLOG_WARNING(log(), "절전 방지를 사용할 수 없습니다: 응답하는 절전 억제 서비스가 없습니다.");
    }
}

void DbusSleepInhibitor::_return_cookie(const Cookie &cookie)
{
    // Only the two session services hand out cookies, hence the plain else and the session bus.
    // The method names differ in case, "UnInhibit" and "Uninhibit", and D-Bus compares them
    // exactly.
    QDBusMessage call;
    if (cookie.service == Service::screensaver)
        call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("/org/freedesktop/ScreenSaver"),
            QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("UnInhibit"));
    else
        call = QDBusMessage::createMethodCall(QStringLiteral("org.gnome.SessionManager"),
                                              QStringLiteral("/org/gnome/SessionManager"),
                                              QStringLiteral("org.gnome.SessionManager"), QStringLiteral("Uninhibit"));
    call << cookie.value;
    // No answer is awaited: a service that has gone has dropped the inhibition with our name already.
    m_session_bus.connection().send(call);
}

DbusNotifier::DbusNotifier(const QString &session_address, QObject *parent)
    : QObject(parent), m_session_bus(session_address, QDBusConnection::SessionBus, "notify")
{}

DbusNotifier::~DbusNotifier() = default;

void DbusNotifier::notify(const QString &title, const QString &body)
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    const QVariantMap hints{{QStringLiteral("desktop-entry"), QStringLiteral("vorn")}};
    // The order and types must match the signature "susssasa{sv}i"; the empty string and empty
    // list hold the places of arguments not used here.
    call << APP_NAME << 0U << QString() << title << body << QStringList() << hints << -1;
    auto *watcher = new QDBusPendingCallWatcher(m_session_bus.connection().asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *finished) {
        // Comes before the early return, so the watcher is freed after success and failure alike.
        finished->deleteLater();
        if (!finished->isError() || m_failure_logged)
            return;
        m_failure_logged = true;
        VLOG_WARNING(log(), "데스크톱 알림을 보낼 수 없습니다: {}", finished->error().message().toStdString());
    });
}

} // namespace vorn
