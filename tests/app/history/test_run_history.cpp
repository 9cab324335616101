/*
 * Checks how a folder of run reports is read back into a history: runs with their endings and
 * counts, and confirmations per day for a chart. The cases write reports into a temporary folder
 * with the program's own CSV writer, or as raw bytes where damage is wanted, and put recorded
 * endings in a file beside them. They then read the folder and compare the runs, the number of
 * skipped files and the log. Days are counted back from the current date, so the cases hold on
 * whatever day they run.
 */
#include "app/history/run_endings.h"
#include "app/history/run_history.h"
#include "domain/queue_item.h"
#include "support/log_capture.h"
#include "support/run_reports.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace vorn;
using test::GeneratedRun;
using test::report_row;

namespace
{
const QString DONE = QString::fromUtf8(STATUS_COMPLETED);
const QString CHECK = QString::fromUtf8(STATUS_NEEDS_CHECK);
const QString STOPPED = QString::fromUtf8(STATUS_STOPPED);

// Opened without text mode, so the line ends and stray bytes reach the disk as given. A failed
// QVERIFY here returns from this helper alone: the case is marked as failed but runs on.
void write_raw(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

// A report the reader accepts. Damaged rows below are appended to it, so the appended part is the
// sole reason for a refusal.
QByteArray good_report() { return render_run_report_csv({report_row(QStringLiteral("덩크"), DONE, 2, 1, 30.0)}); }
} // namespace

class TestRunHistory final : public QObject
{
    Q_OBJECT

private slots:
    void damaged_reports_are_skipped_with_a_log_line_data()
    {
        QTest::addColumn<QByteArray>("bytes");

        const QByteArray good = good_report();
        QTest::newRow("empty file") << QByteArray();
        // Nine columns, as many as a real report row has, so the number of cells alone does not
        // give the file away.
        QTest::newRow("another file's header") << QByteArrayLiteral("a,b,c,d,e,f,g,h,i\r\n1,2,3,4,5,6,7,8,9\r\n");
        QTest::newRow("quote left open") << good + QByteArrayLiteral("1,\"덩크,240,1,0,,,완료,u\r\n");
        QTest::newRow("a row short of a cell") << good + QByteArrayLiteral("1,덩크,240,1,0,,,완료\r\n");
        QTest::newRow("turns not a number") << good + QByteArrayLiteral("1,덩크,240,many,0,,,완료,u\r\n");
        QTest::newRow("seconds not a number") << good + QByteArrayLiteral("1,덩크,240,1,0,,soon,완료,u\r\n");
        // The last byte gives way to the first two bytes of a three-byte UTF-8 character.
        QTest::newRow("cut in the middle of a character") << good.left(good.size() - 1) + QByteArray("\xEB\x8D", 2);
        // The length is given because the data begins with a zero byte, at which a plain C string
        // would end and leave an empty file.
        QTest::newRow("binary") << QByteArray("\x00\x01\xFF\xFE PK\x03\x04", 10);
    }

    // One damaged report costs only itself: the others are read, and the log names it.
    void damaged_reports_are_skipped_with_a_log_line()
    {
        QFETCH(QByteArray, bytes);
        QTemporaryDir folder;
        auto log = test::LogCapture::attach("vorn.application.run_history");
        log->clear();
        const QDateTime start(QDate::currentDate(), QTime(9, 0));
        QVERIFY(
            !test::write_generated_report(folder.path(), {start, {report_row(QStringLiteral("a"), DONE)}}).isEmpty());
        // Named like the report of a run an hour after the good one, 10:00 against 09:00, so the
        // reader takes it for a report and has to open it.
        write_raw(QDir(folder.path()).filePath(run_report_file_name(start.addSecs(3600))), bytes);

        const RunHistory history = read_run_history(folder.path());
        QCOMPARE(history.runs.size(), std::size_t(1));
        QCOMPARE(history.runs.front().started, start);
        QCOMPARE(history.skipped, 1);
        const std::vector<std::string> lines = log->lines();
        QCOMPARE(lines.size(), std::size_t(1));
        // rfind with position 0 tests that the line starts with this text.
        QVERIFY(lines.front().rfind("warning 읽을 수 없는 실행 보고서를 건너뜁니다", 0) == 0);
        QVERIFY(QString::fromStdString(lines.front()).contains(run_report_file_name(start.addSecs(3600))));
    }

    // What the writer quotes or guards against a spreadsheet reads back as the site and the seller wrote it.
    void a_report_reads_back_as_written()
    {
        // The first and last names begin with characters a spreadsheet reads as a formula; the
        // middle one holds a comma, quotes and a line break, which CSV can carry only inside
        // quotes.
        const std::vector<RunReportRow> rows{
            report_row(QStringLiteral("=HYPERLINK(\"x\")"), DONE, 3, 2, 12.5),
            report_row(QStringLiteral("덩크, \"패더\"\n로우"), CHECK, 1, 0),
            report_row(QStringLiteral("-50% 세일 @한정"), STOPPED, 7, 7),
        };
        const std::optional<std::vector<RunReportRow>> read = parse_run_report_csv(render_run_report_csv(rows));
        QVERIFY(read);
        QCOMPARE(read->size(), rows.size());
        for (std::size_t i = 0; i < rows.size(); ++i)
        {
            QCOMPARE((*read)[i].name, rows[i].name);
            QCOMPARE((*read)[i].last_toast, rows[i].last_toast);
            QCOMPARE((*read)[i].turns, rows[i].turns);
            QCOMPARE((*read)[i].toasts, rows[i].toasts);
            QCOMPARE((*read)[i].seconds_to_complete, rows[i].seconds_to_complete);
            QCOMPARE((*read)[i].status, rows[i].status);
            QCOMPARE((*read)[i].queue_uid, rows[i].queue_uid);
        }
    }

    // Each run gets the end recorded after its start and before the next one's, or none; its counts
    // come from its rows; a confirmation counts on the day it happened, also past midnight.
    void runs_take_their_ends_counts_and_days()
    {
        QTemporaryDir folder;
        const QDate today = QDate::currentDate();
        // Two minutes before midnight: "a", confirmed after 60 s, falls at 23:59 on this day,
        // while "b", after 200 s, falls at 00:01:20 on the next.
        const QDateTime late(today.addDays(-3), QTime(23, 58));
        const QDateTime morning(today.addDays(-1), QTime(8, 0));
        const QDateTime old(today.addDays(-45), QTime(8, 0));
        const QDateTime written_end(today.addDays(-1), QTime(9, 30));
        QVERIFY(!test::write_generated_report(folder.path(), {late,
                                                              {report_row(QStringLiteral("a"), DONE, 2, 1, 60.0),
                                                               report_row(QStringLiteral("b"), DONE, 3, 2, 200.0),
                                                               report_row(QStringLiteral("c"), CHECK, 1, 0),
                                                               report_row(QStringLiteral("d"), STOPPED, 4, 4)}})
                     .isEmpty());
        // No ending is recorded for this run, so its end has to come from the time handed over
        // here with the report.
        QVERIFY(!test::write_generated_report(
                     folder.path(), {morning, {report_row(QStringLiteral("e"), DONE, 1, 0, 5.0)}}, written_end)
                     .isEmpty());
        QVERIFY(!test::write_generated_report(folder.path(), {old, {report_row(QStringLiteral("f"), DONE, 1, 0, 5.0)}})
                     .isEmpty());
        {
            // The block closes the file, and so flushes it, before the history is read.
            QFile endings(QDir(folder.path()).filePath(QString::fromLatin1(RUN_ENDINGS_FILE)));
            QVERIFY(endings.open(QIODevice::WriteOnly));
            // Recorded at 00:08, ten minutes after the start and long before the next run, so it
            // belongs to the late one.
            endings.write(run_ending_line({late.addSecs(600), QStringLiteral("stopped"), 2, 1, 1}).toUtf8() + '\n');
            endings.write("not an ending\n");
            // A second end before the next start is not the run's: the first one is.
            endings.write(run_ending_line({late.addSecs(900), QStringLiteral("failed"), 0, 0, 0}).toUtf8() + '\n');
        }

        // The day is passed in, so the chart and the expected dates agree even if midnight passes
        // during the case.
        const RunHistory history = read_run_history(folder.path(), today);
        QCOMPARE(history.runs.size(), std::size_t(3));
        // The newest run comes first, although the late one was written before it.
        const RunHistoryEntry &newest = history.runs[0];
        QCOMPARE(newest.started, morning);
        QCOMPARE(newest.ending, QStringLiteral("알 수 없음"));
        QCOMPARE(newest.ended, written_end);
        // From 08:00 to 09:30.
        QCOMPARE(newest.duration_seconds(), qint64(90 * 60));

        const RunHistoryEntry &night = history.runs[1];
        QCOMPARE(night.ending, QStringLiteral("사용자 중단"));
        QCOMPARE(night.ended, late.addSecs(600));
        QCOMPARE(night.confirmed, 2);
        QCOMPARE(night.needs_check, 1);
        // Sums over the four rows: toasts 1 + 2 + 0 + 4 = 7, and turns 2 + 3 + 1 + 4 = 10.
        QCOMPARE(night.refused, 7);
        QCOMPARE(night.attempts, 10);
        QCOMPARE(night.rows.size(), std::size_t(4));

        QCOMPARE(history.days.size(), std::size_t(HISTORY_DAYS));
        QCOMPARE(history.days.back().day, today);
        // Today is one of the days shown, so a chart of N days begins N - 1 days back.
        QCOMPARE(history.days.front().day, today.addDays(1 - HISTORY_DAYS));
        // Days without a confirmation are in the chart too; they are left out here to keep the
        // comparison to the days that count.
        std::map<QDate, int> shown;
        for (const DailyCount &day : history.days)
            if (day.confirmed > 0)
                shown[day.day] = day.confirmed;
        // "a" at 23:59 on its day, "b" past midnight, "e" yesterday; "f" is older than the chart.
        const std::map<QDate, int> expected{{today.addDays(-3), 1}, {today.addDays(-2), 1}, {today.addDays(-1), 1}};
        QCOMPARE(shown, expected);
    }
};

QTEST_GUILESS_MAIN(TestRunHistory)
#include "test_run_history.moc"
