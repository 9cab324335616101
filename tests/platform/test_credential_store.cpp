// The system credential store against the real Secret Service of the private D-Bus session that the
// test runner starts (with an unlocked keyring). Each test uses a service name of its own, so nothing
// touches the seller's "VORN" entry.
#include "platform/credential_store.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <chrono>
#include <cstdio>
#include <exception>
#include <optional>
#include <thread>

using vorn::CredentialStore;
using vorn::CredentialStoreError;
using vorn::StoredCredential;

namespace
{
QString unique_service() { return QStringLiteral("VORN-test-") + QUuid::createUuid().toString(QUuid::WithoutBraces); }

// The system store in a D-Bus session of its own: this program, started with CHILD_FLAG inside that
// session, writes one entry with a short time limit and prints what came of it.
const char *const CHILD_FLAG = "--write-in-own-session";
constexpr std::chrono::milliseconds CHILD_STORE_LIMIT{1000};

const char *kind_name(CredentialStoreError::Kind kind)
{
    switch (kind)
    {
    case CredentialStoreError::Kind::unavailable:
        return "unavailable";
    case CredentialStoreError::Kind::access_denied:
        return "access_denied";
    case CredentialStoreError::Kind::timed_out:
        return "timed_out";
    case CredentialStoreError::Kind::interface_thread:
        return "interface_thread";
    case CredentialStoreError::Kind::failed:
        return "failed";
    }
    return "?";
}

int write_in_own_session()
{
    const auto store = vorn::make_system_credential_store(unique_service(), CHILD_STORE_LIMIT);
    const StoredCredential entry{QStringLiteral("seller@example.com"), QStringLiteral("kept-secret")};
    QString outcome;
    QString detail;
    QElapsedTimer took;
    took.start();
    std::thread worker([&] {
        try
        {
            store->write_entry(entry);
            const std::optional<StoredCredential> read = store->read_entry();
            outcome = read && read->secret == entry.secret ? QStringLiteral("written") : QStringLiteral("lost");
        }
        catch (const CredentialStoreError &error)
        {
            outcome = QString::fromLatin1(kind_name(error.kind()));
            detail = QString::fromUtf8(error.what());
        }
    });
    worker.join();
    std::printf("outcome=%s ms=%lld detail=%s\n", qPrintable(outcome), static_cast<long long>(took.elapsed()),
                qPrintable(detail));
    return 0;
}

// The keyring daemon of a child session: none, one holding a locked login keyring, or one without any
// keyring yet. The session's activation environment decides whether the system's prompt can show.
enum class Keyring
{
    no_session_bus,
    locked,
    none_yet,
};

const char *const KEYRING_PASSWORD = "child-keyring-pw";
} // namespace

Q_DECLARE_METATYPE(Keyring)

class TestCredentialStore final : public QObject
{
    Q_OBJECT

    static bool prompt_window_shows();

private slots:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            QSKIP("no D-Bus session with a keyring; run through scripts/vorn.sh test");
    }

    // The time limit is for a store that does not answer. While the system asks the seller for a
    // keyring's password, the seller is waited for, however many limits that takes; a store that cannot
    // be reached or refuses fails at once, with its kind.
    void system_keyring_prompts_and_failures_data()
    {
        QTest::addColumn<Keyring>("keyring");
        QTest::addColumn<bool>("prompt_can_show");
        QTest::addColumn<QStringList>("seller_types"); // xdotool words typed into the prompt
        QTest::addColumn<QString>("outcome");

        const QString password = QString::fromLatin1(KEYRING_PASSWORD);
        QTest::newRow("no session bus") << Keyring::no_session_bus << false << QStringList() << "failed";
        QTest::newRow("locked keyring, no prompt can show")
            << Keyring::locked << false << QStringList() << "access_denied";
        QTest::newRow("locked keyring, seller unlocks it")
            << Keyring::locked << true
            << QStringList{QStringLiteral("type"), password, QStringLiteral("key"), QStringLiteral("Return")}
            << "written";
        QTest::newRow("no keyring yet, seller chooses its password")
            << Keyring::none_yet << true
            << QStringList{QStringLiteral("type"), password, QStringLiteral("key"), QStringLiteral("Tab"),
                           QStringLiteral("type"), password, QStringLiteral("key"), QStringLiteral("Return")}
            << "written";
        QTest::newRow("locked keyring, seller cancels the prompt")
            << Keyring::locked << true << QStringList{QStringLiteral("key"), QStringLiteral("Escape")}
            << "access_denied";
    }

    void system_keyring_prompts_and_failures()
    {
        QFETCH(Keyring, keyring);
        QFETCH(bool, prompt_can_show);
        QFETCH(QStringList, seller_types);
        QFETCH(QString, outcome);
        for (const char *tool : {"dbus-run-session", "gnome-keyring-daemon", "gdbus"})
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                QSKIP(qPrintable(QStringLiteral("%1 is not installed").arg(QLatin1String(tool))));
        if (prompt_can_show && (qEnvironmentVariableIsEmpty("DISPLAY") ||
                                QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty()))
            QSKIP("a keyring prompt needs a display and xdotool to answer it; run through scripts/vorn.sh");

        QTemporaryDir home;
        QVERIFY(home.isValid());
        QVERIFY(QDir(home.path()).mkpath(QStringLiteral("data")));
        QVERIFY(QDir(home.path()).mkpath(QStringLiteral("run")));
        QVERIFY(QFile::setPermissions(home.filePath(QStringLiteral("run")),
                                      QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.filePath(QStringLiteral("run")));
        // QtKeychain picks its backend by the desktop; the Secret Service is the one asked for here.
        environment.insert(QStringLiteral("QTKEYCHAIN_BACKEND"), QStringLiteral("libsecret"));
        if (!prompt_can_show)
            environment.remove(QStringLiteral("DISPLAY")); // the prompt program then cannot open a window

        const QString self = QCoreApplication::applicationFilePath();
        QProcess child;
        child.setProcessChannelMode(QProcess::MergedChannels);
        if (keyring == Keyring::no_session_bus)
        {
            environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                               QStringLiteral("unix:path=") + home.filePath(QStringLiteral("run/no-bus")));
            child.setProcessEnvironment(environment);
            child.start(self, {QString::fromLatin1(CHILD_FLAG)});
        }
        else
        {
            // A keyring of the session's own; `locked` creates the login keyring and locks it again.
            const QString script =
                keyring == Keyring::locked
                    ? QStringLiteral(R"(printf '%s' "$1" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
gdbus call --session -d org.freedesktop.secrets -o /org/freedesktop/secrets     -m org.freedesktop.Secret.Service.Lock "[objectpath '/org/freedesktop/secrets/collection/login']" >/dev/null
)")
                    : QStringLiteral("gnome-keyring-daemon --start --components=secrets >/dev/null\n");
            child.setProcessEnvironment(environment);
            child.start(QStringLiteral("dbus-run-session"),
                        {QStringLiteral("--"), QStringLiteral("bash"), QStringLiteral("-c"),
                         script + QStringLiteral("exec \"$2\" \"$3\""), QStringLiteral("child"),
                         QString::fromLatin1(KEYRING_PASSWORD), self, QString::fromLatin1(CHILD_FLAG)});
        }
        QVERIFY(child.waitForStarted());

        if (!seller_types.isEmpty())
        {
            // The seller takes a while to answer: several of the store's limits pass with the prompt open.
            QTRY_VERIFY_WITH_TIMEOUT(child.state() != QProcess::Running || prompt_window_shows(), 20000);
            QTest::qWait(3 * static_cast<int>(CHILD_STORE_LIMIT.count()) + 500);
            // A store that gave up at its limit has ended the child by now, with the prompt still open.
            QVERIFY2(child.state() == QProcess::Running, qPrintable(QString::fromUtf8(child.readAll())));
            for (qsizetype i = 0; i + 1 < seller_types.size(); i += 2)
            {
                QProcess xdotool;
                xdotool.start(QStringLiteral("xdotool"), {seller_types.at(i), QStringLiteral("--delay"),
                                                          QStringLiteral("30"), seller_types.at(i + 1)});
                QVERIFY(xdotool.waitForFinished(10000));
                QCOMPARE(xdotool.exitCode(), 0);
            }
        }
        QVERIFY(child.waitForFinished(60000));
        const QString printed = QString::fromUtf8(child.readAll());
        QCOMPARE(child.exitCode(), 0);
        const QRegularExpression line(QStringLiteral("outcome=(\\w+) ms=(\\d+)"));
        const QRegularExpressionMatch match = line.match(printed);
        QVERIFY2(match.hasMatch(), qPrintable(printed));
        QVERIFY2(match.captured(1) == outcome, qPrintable(printed));
        // A store that cannot be reached or refuses says so at once, not after its limit.
        if (seller_types.isEmpty())
            QVERIFY2(match.captured(2).toLongLong() < CHILD_STORE_LIMIT.count(), qPrintable(printed));
        QVERIFY2(!printed.contains(QStringLiteral("seller@example.com")), qPrintable(printed));
    }

    void asynchronous_read_is_dropped_with_its_context()
    {
        const auto store = vorn::make_system_credential_store(unique_service());
        bool called = false;
        {
            QObject context;
            store->read_entry_async(&context, [&](vorn::CredentialReadResult) { called = true; });
        }
        // A later request completes only after the earlier one, so once it answers the dropped one
        // has had its chance to (wrongly) call back.
        QObject witness;
        bool witnessed = false;
        store->read_entry_async(&witness, [&](vorn::CredentialReadResult) { witnessed = true; });
        QTRY_VERIFY_WITH_TIMEOUT(witnessed, 15000);
        QVERIFY(!called);
    }
};

bool TestCredentialStore::prompt_window_shows()
{
    QProcess search;
    search.start(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                             QStringLiteral("--class"), QStringLiteral("gcr-prompter")});
    return search.waitForFinished(5000) && search.exitCode() == 0 && !search.readAll().trimmed().isEmpty();
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc > 1 && qstrcmp(argv[1], CHILD_FLAG) == 0)
        return write_in_own_session();
    TestCredentialStore test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "test_credential_store.moc"
