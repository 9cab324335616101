/*
 * Exercises prune_old_files against real files in temporary folders. Each data row lists files as
 * name and age, builds them with chosen modification times, runs one rule for *.png files older
 * than 30 days, then compares both what is left in the folder and the returned count. Ages are
 * measured from the constant NOW, which is also passed to the function, so results do not depend
 * on the day the tests run.
 */
#include "platform/file_pruning.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;
using vorn::PruneRule;

namespace
{
// Shared by make_file and the calls under test; if they used different times, the 29 and 31 day
// rows could land on the wrong side of the limit.
const QDateTime NOW = QDateTime(QDate(2026, 12, 18), QTime(12, 0), Qt::UTC);

// A file last written `days` before NOW.
bool make_file(const QString &path, int days)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // The flush has to come before setFileTime: a byte still buffered would be written on close
    // and set the modification time back to the present.
    return file.open(QIODevice::WriteOnly) && file.write("x") == 1 && file.flush() &&
           file.setFileTime(NOW.addDays(-days), QFileDevice::FileModificationTime);
}
} // namespace

class TestFilePruning : public QObject
{
    Q_OBJECT

private slots:
    void removes_only_what_the_rule_covers_data()
    {
        QTest::addColumn<QStringList>("files"); // "name:age in days"
        QTest::addColumn<QStringList>("keep");
        QTest::addColumn<int>("keep_newest");
        QTest::addColumn<QStringList>("left");
        QTest::addColumn<int>("removed_count");
        // With the limit at 30 days, 31 is removed while 29 and 0 stay, so the count is 1.
        QTest::newRow("older than the age goes") << QStringList{u"a.png:31"_s, u"b.png:29"_s, u"c.png:0"_s}
                                                 << QStringList{} << 0 << QStringList{u"b.png"_s, u"c.png"_s} << 1;
        // The count of 1 also covers sub/d.png: the listing below shows only the folder sub, not
        // what is in it.
        QTest::newRow("other names and subfolders stay")
            << QStringList{u"a.png:90"_s, u"queue.json:90"_s, u"sub/d.png:90"_s} << QStringList{} << 0
            << QStringList{u"queue.json"_s, u"sub"_s} << 1;
        QTest::newRow("a kept path stays") << QStringList{u"a.png:90"_s, u"b.png:90"_s} << QStringList{u"b.png"_s} << 0
                                           << QStringList{u"b.png"_s} << 1;
        // The latest report stays however old, so that the window always has one to open.
        QTest::newRow("the newest stay") << QStringList{u"a.png:400"_s, u"b.png:300"_s, u"c.png:200"_s} << QStringList{}
                                         << 1 << QStringList{u"c.png"_s} << 2;
    }

    void removes_only_what_the_rule_covers()
    {
        QFETCH(QStringList, files);
        QFETCH(QStringList, keep);
        QFETCH(int, keep_newest);
        QFETCH(QStringList, left);
        QFETCH(int, removed_count);
        QTemporaryDir folder;
        // An entry such as "a.png:31" splits at the colon into the path a.png and the age 31.
        for (const QString &entry : files)
            QVERIFY(make_file(folder.filePath(entry.section(u':', 0, 0)), entry.section(u':', 1).toInt()));
        PruneRule rule{folder.path(), {QStringLiteral("*.png")}, 30 * 24h, {}, keep_newest};
        for (const QString &name : keep)
            rule.keep << QDir::cleanPath(folder.filePath(name));

        const int removed = vorn::prune_old_files(rule, NOW);

        QStringList remaining = QDir(folder.path()).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot);
        remaining.sort();
        // Since remaining is sorted, the names in a row's left column must be in sorted order too.
        QCOMPARE(remaining, left);
        QCOMPARE(removed, removed_count);
    }

    void a_missing_folder_removes_nothing()
    {
        QTemporaryDir root;
        QCOMPARE(vorn::prune_old_files({root.filePath(QStringLiteral("gone")), {QStringLiteral("*")}, 24h, {}, 0}, NOW),
                 0);
    }
};

QTEST_GUILESS_MAIN(TestFilePruning)
#include "test_file_pruning.moc"
