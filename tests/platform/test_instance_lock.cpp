#include "platform/instance_lock.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>
#include <thread>

#if defined(Q_OS_WIN)
#include <windows.h>
#endif

using vorn::InstanceLock;

namespace
{
const char *const HOLD_ARGUMENT = "--hold-lock";

// A process that takes the lock and keeps it until it is killed, as a running VORN does.
int hold_lock(const QString &path)
{
    InstanceLock lock(path);
    // Leaves without printing HELD, which start_holder sees as a failed start.
    if (lock.acquire() != InstanceLock::Outcome::Acquired)
        return 2;
    std::puts("HELD");
    // Standard output is a pipe here and therefore buffered; without the flush the parent would
    // wait for a line that stays in this process during the sleep.
    std::fflush(stdout);
    // Long enough for any test, yet limited, so a holder whose parent died does not stay around
    // for good.
    std::this_thread::sleep_for(std::chrono::minutes(10));
    return 0;
}

// Sets the file's modification time while another process may hold it open.
bool set_modified_time(const QString &path, const QDateTime &time)
{
#if defined(Q_OS_WIN)
    // The holder's lock file is shared for reading only, so it cannot be opened for writing; its times
    // are written through attribute access alone, which that sharing does not refuse.
    const HANDLE file = CreateFileW(reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(path).utf16()),
                                    FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    // FILETIME counts 100 ns steps from 1601-01-01.
    const quint64 ticks = (quint64(time.toMSecsSinceEpoch()) + 11644473600000ULL) * 10000ULL;
    FILETIME written;
    written.dwLowDateTime = DWORD(ticks & 0xffffffffULL);
    written.dwHighDateTime = DWORD(ticks >> 32);
    const bool set = SetFileTime(file, nullptr, nullptr, &written) != 0;
    CloseHandle(file);
    return set;
#else
    QFile file(path);
    return file.open(QIODevice::ReadWrite) && file.setFileTime(time, QFileDevice::FileModificationTime);
#endif
}

// Returns true only once the child has confirmed that it holds the lock. A successful start alone
// is not enough, as the caller could then get to the lock first.
bool start_holder(QProcess &holder, const QString &path)
{
    holder.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(HOLD_ARGUMENT), path});
    if (!holder.waitForStarted())
        return false;
    // Ends when a full line is there or the child has exited; the 1 s wait only sets how often
    // both are checked.
    while (holder.state() == QProcess::Running && !holder.canReadLine())
        holder.waitForReadyRead(1000);
    return holder.readLine().trimmed() == "HELD";
}
} // namespace

class TestInstanceLock : public QObject
{
    Q_OBJECT

private slots:
    void a_second_holder_is_refused_while_the_first_lives_data()
    {
        QTest::addColumn<bool>("first_in_another_process");
        QTest::addColumn<qint64>("lock_age_seconds");
        QTest::newRow("this process") << false << qint64(0);
        QTest::newRow("another process") << true << qint64(0);
        // Older than Qt's default stale time: a VORN running for hours keeps its folder all the same.
        QTest::newRow("another process, lock hours old") << true << qint64(6 * 3600);
    }

    void a_second_holder_is_refused_while_the_first_lives()
    {
        QFETCH(bool, first_in_another_process);
        QFETCH(qint64, lock_age_seconds);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("vorn.lock"));

        InstanceLock first(path);
        QProcess holder;
        if (first_in_another_process)
            QVERIFY(start_holder(holder, path));
        else
            QCOMPARE(first.acquire(), InstanceLock::Outcome::Acquired);
        if (lock_age_seconds > 0)
            QVERIFY(set_modified_time(path, QDateTime::currentDateTime().addSecs(-lock_age_seconds)));

        InstanceLock second(path);
        QCOMPARE(second.acquire(), InstanceLock::Outcome::HeldByAnother);
        QCOMPARE(second.holder_pid(),
                 first_in_another_process ? holder.processId() : QCoreApplication::applicationPid());

        if (first_in_another_process)
        {
            holder.kill();
            QVERIFY(holder.waitForFinished());
        }
    }

    void the_lock_of_a_process_that_died_is_taken_over()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("vorn.lock"));
        QProcess holder;
        QVERIFY(start_holder(holder, path));
        holder.kill(); // no chance to remove its lock file, as in a crash
        QVERIFY(holder.waitForFinished());
        // Confirms the starting point: with the file gone, the acquire below would succeed without
        // any takeover.
        QVERIFY(QFile::exists(path));

        InstanceLock next(path);
        QCOMPARE(next.acquire(), InstanceLock::Outcome::Acquired);
    }

    // A power loss right after the lock file was made leaves it empty or garbled: it names nobody
    // alive and must not refuse every later start. One just made by a starting VORN is left alone.
    void a_lock_that_names_no_holder_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("age_seconds");
        // Age decides between the rows: the empty file is taken over at 3600 s but respected at 0
        // s, when its maker may still be about to write to it.
        QTest::addColumn<bool>("taken");
        QTest::newRow("empty, old") << QByteArray() << 3600 << true;
        QTest::newRow("garbled, old") << QByteArray("\0\0\x01garbage") << 3600 << true;
        QTest::newRow("empty, just made") << QByteArray() << 0 << false;
    }

    void a_lock_that_names_no_holder()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, age_seconds);
        QFETCH(bool, taken);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("vorn.lock"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();
        // Closing first gets the content to disk, so no later write can undo the time set next;
        // reopening with ReadWrite keeps that content.
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(
            file.setFileTime(QDateTime::currentDateTime().addSecs(-age_seconds), QFileDevice::FileModificationTime));
        file.close();

        InstanceLock lock(path);
        QCOMPARE(lock.acquire(), taken ? InstanceLock::Outcome::Acquired : InstanceLock::Outcome::HeldByAnother);
    }

    void a_released_lock_is_free_again()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("vorn.lock"));
        {
            // The lock is given up when first goes out of scope, so the inner block is what
            // releases it.
            InstanceLock first(path);
            QCOMPARE(first.acquire(), InstanceLock::Outcome::Acquired);
        }
        InstanceLock second(path);
        QCOMPARE(second.acquire(), InstanceLock::Outcome::Acquired);
    }

    void a_folder_that_cannot_hold_the_lock_is_not_mistaken_for_a_running_program()
    {
        QTemporaryDir dir;
        InstanceLock lock(dir.filePath(QStringLiteral("missing/folder/vorn.lock")));
        // A separate outcome keeps a missing folder apart from HeldByAnother, which would wrongly
        // report a running program.
        QCOMPARE(lock.acquire(), InstanceLock::Outcome::Unavailable);
    }
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Has to be decided before qExec, which would otherwise try to read --hold-lock as one of its
    // own options.
    if (argc == 3 && std::strcmp(argv[1], HOLD_ARGUMENT) == 0)
        return hold_lock(QString::fromLocal8Bit(argv[2]));
    TestInstanceLock test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_instance_lock.moc"
