#pragma once

#include <QObject>
#include <QString>
#include <QVariantList>

#include <memory>
#include <vector>

namespace vorn::test
{
// Stand-ins for logind's manager, the desktop session's inhibitors (org.freedesktop.ScreenSaver,
// org.gnome.SessionManager) and org.freedesktop.Notifications, on the tests' private session bus under
// their real names. They record every call; logind's lock is one end of a pipe, so whether it is still
// held anywhere is read off the other end, as logind itself would.
//
// Served on the thread that makes them, through its event loop: the program's calls must be
// asynchronous for them to be answered at all.
class FakeDesktopServices final : public QObject
{
    Q_OBJECT

public:
    enum Service
    {
        logind = 1,
        screensaver = 2,
        gnome_session = 4,
        notifications = 8,
    };

    struct Call
    {
        QString service; // "logind", "screensaver", "gnome", "notifications"
        QString member;
        QVariantList arguments;
    };

    // `services`: the Service flags to offer. Check ok() after.
    explicit FakeDesktopServices(int services);
    ~FakeDesktopServices() override;

    bool ok() const { return m_ok; }
    // The tests' session bus, which stands in for the system bus too.
    static QString bus_address();

    const std::vector<Call> &calls() const { return m_calls; }
    std::vector<Call> calls_to(const QString &service) const;
    // Inhibitions granted and not given back: logind locks whose descriptor is open somewhere, and
    // cookies that were not handed back.
    int held() const;

    // Called by the service objects.
    int grant_lock();
    uint grant_cookie();
    void give_back(uint cookie);
    uint next_notification_id() { return ++m_notification_id; }
    void record(const QString &service, const QString &member, const QVariantList &arguments);

private:
    QString m_connection_name;
    bool m_ok = true;
    std::vector<Call> m_calls;
    std::vector<int> m_lock_read_ends;
    std::vector<uint> m_cookies;
    uint m_next_cookie = 100;
    uint m_notification_id = 0;
    std::vector<std::unique_ptr<QObject>> m_objects;
};
} // namespace vorn::test
