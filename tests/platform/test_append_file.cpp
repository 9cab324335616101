#include "platform/append_file.h"
#include "platform/path_text.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace
{
bool open_for_append(QFile &file, const QString &path)
{
    const int descriptor = vorn::open_for_append(vorn::to_path(path));
    return descriptor >= 0 &&
           file.open(descriptor, QIODevice::WriteOnly | QIODevice::Append, QFileDevice::AutoCloseHandle);
}

bool write_line(QFile &file, const QByteArray &line)
{
    return file.write(line + '\n') == line.size() + 1 && file.flush();
}
} // namespace

class TestAppendFile final : public QObject
{
    Q_OBJECT

private slots:
    // Two writers of one file, as two VORN processes that share a session log: each line lands after
    // the last one written, by whichever writer, and what the file held before stays.
    void two_writers_never_write_over_each_other()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("세션 기록.txt"));
        QFile before(path);
        QVERIFY(before.open(QIODevice::WriteOnly) && before.write("kept\n") == 5);
        before.close();

        QFile first;
        QFile second;
        QVERIFY(open_for_append(first, path));
        QVERIFY(open_for_append(second, path));
        QByteArrayList expected{"kept"};
        for (int i = 0; i < 20; ++i)
        {
            const QByteArray number = QByteArray::number(i);
            QVERIFY(write_line(first, "first " + number));
            QVERIFY(write_line(second, "second " + number));
            expected << "first " + number << "second " + number;
        }
        first.close();
        second.close();

        QFile written(path);
        QVERIFY(written.open(QIODevice::ReadOnly));
        QCOMPARE(written.readAll(), expected.join('\n') + '\n');
    }

    void a_file_that_cannot_be_made_gives_no_descriptor()
    {
        QTemporaryDir dir;
        QCOMPARE(vorn::open_for_append(vorn::to_path(dir.filePath(QStringLiteral("missing/session.txt")))), -1);
    }
};

QTEST_GUILESS_MAIN(TestAppendFile)
#include "test_append_file.moc"
