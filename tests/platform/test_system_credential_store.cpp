// The system's own credential store, for real: the Secret Service of the private D-Bus session that
// the test runner starts (with an unlocked keyring) on Linux, the Credential Manager on Windows. Each
// test uses a service name of its own, so nothing touches the seller's "VORN" entry. The Secret
// Service's own prompts and failures are tried in test_credential_store.
#include "platform/credential_store.h"

#include <QCoreApplication>
#include <QObject>
#include <QProcess>
#include <QTest>
#include <QThread>
#include <QUuid>

#include <cstdio>
#include <exception>
#include <optional>
#include <thread>

using vorn::CredentialStoreError;
using vorn::StoredCredential;

namespace
{
// Runs `work` on a plain std::thread, as the login and macro workers call the store, and hands back
// its result or rethrows its error here.
template <class Work> auto on_worker(Work work)
{
    using Result = decltype(work());
    std::optional<Result> result;
    std::exception_ptr error;
    std::thread worker([&] {
        try
        {
            result.emplace(work());
        }
        catch (...)
        {
            error = std::current_exception();
        }
    });
    worker.join();
    if (error)
        std::rethrow_exception(error);
    return *result;
}

QString unique_service() { return QStringLiteral("VORN-test-") + QUuid::createUuid().toString(QUuid::WithoutBraces); }

// This program started again with READ_FLAG reads the entry of a service and prints its account: the
// entry as another program sees it.
const char *const READ_FLAG = "--read-entry";

int read_in_another_program(const char *service)
{
    const auto store = vorn::make_system_credential_store(QString::fromUtf8(service));
    std::optional<StoredCredential> entry;
    QString error;
    std::thread worker([&] {
        try
        {
            entry = store->read_entry();
        }
        catch (const CredentialStoreError &failure)
        {
            error = QString::fromUtf8(failure.what());
        }
    });
    worker.join();
    std::printf("%s\n", qPrintable(!error.isEmpty() ? QStringLiteral("error ") + error
                                   : entry          ? QStringLiteral("account ") + entry->account
                                                    : QStringLiteral("none")));
    return 0;
}

QString seen_by_another_program(const QString &service)
{
    QProcess reader;
    reader.start(QCoreApplication::applicationFilePath(), {QString::fromUtf8(READ_FLAG), service});
    if (!reader.waitForFinished(30000))
        return QStringLiteral("no answer");
    return QString::fromUtf8(reader.readAllStandardOutput()).trimmed();
}

#if !defined(Q_OS_WIN) && !defined(Q_OS_MACOS)
// The accounts the Secret Service holds under `service`, as another program sees them; nothing when
// secret-tool is not installed.
std::optional<QStringList> accounts_in_keyring(const QString &service)
{
    QProcess tool;
    tool.start(QStringLiteral("secret-tool"),
               {QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("server"), service});
    if (!tool.waitForFinished(10000) || tool.exitStatus() != QProcess::NormalExit)
        return std::nullopt;
    QStringList accounts;
    const QString listing = QString::fromUtf8(tool.readAllStandardOutput() + tool.readAllStandardError());
    for (const QString &line : listing.split(u'\n'))
        if (line.startsWith(QStringLiteral("attribute.user = ")))
            accounts.append(line.mid(17).trimmed());
    accounts.sort();
    return accounts;
}
#endif
} // namespace

class TestSystemCredentialStore final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
#if !defined(Q_OS_WIN) && !defined(Q_OS_MACOS)
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            QSKIP("no D-Bus session with a keyring; run through scripts/vorn.sh test");
#endif
    }

    void round_trip_from_successive_worker_threads()
    {
        const QString service = unique_service();
        const auto store = vorn::make_system_credential_store(service);
        const QString password = QStringLiteral("pä ss:wörd/비밀 \"1\"");

        // Each step on a new thread that ends afterwards: the store's jobs must not depend on the
        // event loop of a thread that is gone.
        on_worker([&] {
            store->write_entry({QStringLiteral("seller@example.com"), password});
            return true;
        });
        std::optional<StoredCredential> read = on_worker([&] { return store->read_entry(); });
        QVERIFY(read);
        QCOMPARE(read->account, QStringLiteral("seller@example.com"));
        QCOMPARE(read->secret, password);
        QCOMPARE(seen_by_another_program(service), QStringLiteral("account seller@example.com"));
#if !defined(Q_OS_WIN) && !defined(Q_OS_MACOS)
        // The entry under the e-mail, and the item that names the current account.
        if (const auto accounts = accounts_in_keyring(service))
            QCOMPARE(*accounts,
                     QStringList({QStringLiteral("seller@example.com"), QStringLiteral("vorn.current-account")}));
#endif

        // A new e-mail replaces the entry, it does not add a second one.
        on_worker([&] {
            store->write_entry({QStringLiteral("other@example.com"), QStringLiteral("second")});
            return true;
        });
        read = on_worker([&] { return store->read_entry(); });
        QVERIFY(read);
        QCOMPARE(read->account, QStringLiteral("other@example.com"));
        QCOMPARE(read->secret, QStringLiteral("second"));
        QCOMPARE(seen_by_another_program(service), QStringLiteral("account other@example.com"));
#if !defined(Q_OS_WIN) && !defined(Q_OS_MACOS)
        // No password of the earlier account is left behind in the keyring.
        if (const auto accounts = accounts_in_keyring(service))
            QVERIFY2(!accounts->contains(QStringLiteral("seller@example.com")), qPrintable(accounts->join(u',')));
#endif

        on_worker([&] {
            store->remove_entry();
            return true;
        });
        QVERIFY(!on_worker([&] { return store->read_entry(); }));
        QVERIFY(store->is_available());
        QVERIFY(store->error_string().isEmpty());
        QCOMPARE(seen_by_another_program(service), QStringLiteral("none"));
#if !defined(Q_OS_WIN) && !defined(Q_OS_MACOS)
        if (const auto accounts = accounts_in_keyring(service))
            QCOMPARE(*accounts, QStringList());
#endif
    }

    void no_entry_reads_as_nothing_and_removes_quietly()
    {
        const auto store = vorn::make_system_credential_store(unique_service());
        QVERIFY(!on_worker([&] { return store->read_entry(); }));
        on_worker([&] {
            store->remove_entry();
            return true;
        });
        QVERIFY(store->is_available());
    }

    void blocking_calls_are_refused_on_the_interface_thread()
    {
        const auto store = vorn::make_system_credential_store(unique_service());
        try
        {
            store->read_entry();
            QFAIL("a blocking read on the interface thread must be refused");
        }
        catch (const CredentialStoreError &error)
        {
            QCOMPARE(error.kind(), CredentialStoreError::Kind::interface_thread);
        }
        QVERIFY2(store->is_available(), "a refused call says nothing about the store");
    }

    void asynchronous_read_answers_on_the_interface_thread()
    {
        const auto store = vorn::make_system_credential_store(unique_service());
        on_worker([&] {
            store->write_entry({QStringLiteral("seller@example.com"), QStringLiteral("secret")});
            return true;
        });

        QObject context;
        std::optional<vorn::CredentialReadResult> answer;
        bool answered_here = false;
        store->read_entry_async(&context, [&](vorn::CredentialReadResult result) {
            answered_here = QThread::currentThread() == thread();
            answer = std::move(result);
        });
        QTRY_VERIFY_WITH_TIMEOUT(answer.has_value(), 15000);
        QVERIFY(answered_here);
        QVERIFY(!answer->error);
        QVERIFY(answer->entry);
        QCOMPARE(answer->entry->account, QStringLiteral("seller@example.com"));
        QCOMPARE(answer->entry->secret, QStringLiteral("secret"));

        on_worker([&] {
            store->remove_entry();
            return true;
        });
    }
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc > 2 && qstrcmp(argv[1], READ_FLAG) == 0)
        return read_in_another_program(argv[2]);
    TestSystemCredentialStore test;
    return QTest::qExec(&test, argc, argv);
}
#include "test_system_credential_store.moc"
