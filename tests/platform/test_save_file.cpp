/*
 * Exercises save_file on real files in a fresh temporary folder per data row, first where the
 * write must succeed and then where something blocks it. The success test optionally plants an
 * older, longer file, saves over it, and then checks bytes, permissions and the folder listing.
 * The failure test puts an obstacle at the target or at its parent and expects an error text, with
 * the obstacle left as it was. In both, save_file reports through an optional string that is empty
 * on success.
 */
#include "platform/save_file.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using vorn::save_file;

namespace
{
// A file that cannot be opened yields a marker instead of empty bytes, so a missing file cannot
// pass for one that was saved empty.
QByteArray read(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// Plants a file without going through save_file. The permissions are set explicitly after the
// write, so the starting state does not depend on the process's umask.
bool write_plain(const QString &path, const QByteArray &bytes, QFileDevice::Permissions permissions)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.setPermissions(permissions);
}
} // namespace

class TestSaveFile : public QObject
{
    Q_OBJECT

private slots:
    void writes_the_whole_file_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("existing");
        QTest::addColumn<bool>("owner_only");
        QTest::newRow("new file") << QStringLiteral("queue.json") << false << false;
        QTest::newRow("new file in folders still missing") << QStringLiteral("a/b/queue.json") << false << false;
        QTest::newRow("replaces an older file") << QStringLiteral("queue.json") << true << false;
        QTest::newRow("new private file") << QStringLiteral("session/token.txt") << false << true;
        // The old file was readable by others; the session's secrets must not inherit that.
        QTest::newRow("replaces a file others could read") << QStringLiteral("token.txt") << true << true;
    }

    void writes_the_whole_file()
    {
        QFETCH(QString, name);
        QFETCH(bool, existing);
        QFETCH(bool, owner_only);
        QTemporaryDir dir;
        const QString path = dir.filePath(name);
        const QFileDevice::Permissions shared =
            QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther;
        // The old text has 38 bytes and the new one 18, so a save that overwrote in place without
        // truncating would leave a 20-byte tail and fail the comparison below.
        if (existing)
            QVERIFY(write_plain(path, "old contents, longer than the new ones", shared));

        const QByteArray bytes("{\n  \"version\": 1\n}");
        const auto error = owner_only ? save_file(path, bytes, vorn::OWNER_ONLY) : save_file(path, bytes);
        QVERIFY2(!error, qPrintable(error.value_or(QString())));
        QCOMPARE(read(path), bytes);
        if (owner_only)
        {
#if defined(Q_OS_WIN)
            // Windows has no permission bits: the file takes the access list of its folder, which in the
            // data folder under the profile is the user's own. Its owner must still read and write it.
            QCOMPARE(QFile::permissions(path) & vorn::OWNER_ONLY, vorn::OWNER_ONLY);
#else
            // Qt reports the current user's rights as User bits besides the Owner bits, so those
            // two are masked out first. A group or other bit that survives still makes the
            // comparison fail.
            QCOMPARE(QFile::permissions(path) & ~(QFileDevice::ReadUser | QFileDevice::WriteUser), vorn::OWNER_ONLY);
#endif
        }
        // Nothing of the temporary file is left beside it.
        QCOMPARE(QDir(QFileInfo(path).absolutePath()).entryList(QDir::Files), QStringList{QFileInfo(path).fileName()});
    }

    void a_file_that_cannot_be_written_is_reported_and_the_old_one_kept_data()
    {
        QTest::addColumn<QString>("blocker"); // what stands where the file or its folder should be
        QTest::newRow("a file where the folder should be") << QStringLiteral("folder");
        QTest::newRow("a folder where the file should be") << QStringLiteral("file");
    }

    void a_file_that_cannot_be_written_is_reported_and_the_old_one_kept()
    {
        QFETCH(QString, blocker);
        QTemporaryDir dir;
        QString path;
        if (blocker == QLatin1String("folder"))
        {
            QVERIFY(write_plain(dir.filePath(QStringLiteral("storage")), "not a folder",
                                QFileDevice::ReadOwner | QFileDevice::WriteOwner));
            path = dir.filePath(QStringLiteral("storage/queue.json"));
        }
        else
        {
            // The target path itself becomes a directory, so its parent is fine and only putting
            // the file in place can fail.
            path = dir.filePath(QStringLiteral("queue.json"));
            QVERIFY(QDir().mkpath(path));
        }

        const auto error = save_file(path, "secret-bytes");
        QVERIFY(error);
        QVERIFY(!error->isEmpty());
        // The error text may reach a log or the screen, so it must not quote the bytes that were
        // to be saved.
        QVERIFY(!error->contains(QStringLiteral("secret-bytes")));
        if (blocker == QLatin1String("folder"))
            QCOMPARE(read(dir.filePath(QStringLiteral("storage"))), QByteArray("not a folder"));
        else
            QVERIFY(QFileInfo(path).isDir());
    }
};

QTEST_GUILESS_MAIN(TestSaveFile)
#include "test_save_file.moc"
