#include "app/history/run_endings.h"
#include "domain/queue_item.h"
#include "support/log_capture.h"
#include "support/run_reports.h"
#include "ui/run_history_chart.h"
#include "ui/run_history_view.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

using namespace vorn;
using test::report_row;

namespace
{
const QString DONE = QString::fromUtf8(STATUS_COMPLETED);
const QString CHECK = QString::fromUtf8(STATUS_NEEDS_CHECK);

QString cell(QTableWidget *table, int row, int column)
{
    const QTableWidgetItem *item = table->item(row, column);
    return item ? item->text() : QString();
}
} // namespace

class TestRunHistoryView final : public QObject
{
    Q_OBJECT

private slots:
    // A folder of a week of nightly runs, one report damaged and one run too old for the chart: the
    // view lists the readable runs newest first, says one was skipped, shows the items of the run
    // picked, and the chart holds each day's confirmations.
    void the_history_shows_the_runs_their_items_and_the_days()
    {
        QTemporaryDir folder;
        const QDate today = QDate::currentDate();
        auto log = test::LogCapture::attach("vorn.application.run_history");
        // Night n (n days ago, 22:00) confirmed n items, the last one 3 hours in: past midnight.
        for (int n = 1; n <= 7; ++n)
        {
            test::GeneratedRun run{QDateTime(today.addDays(-n), QTime(22, 0)), {}};
            for (int i = 0; i < n; ++i)
                run.rows.push_back(
                    report_row(QStringLiteral("상품 %1-%2").arg(n).arg(i), DONE, 2, 1, i + 1 == n ? 3 * 3600.0 : 60.0));
            run.rows.push_back(report_row(QStringLiteral("확인 %1").arg(n), CHECK, 1, 0));
            QVERIFY(!test::write_generated_report(folder.path(), run).isEmpty());
        }
        QVERIFY(!test::write_generated_report(folder.path(), {QDateTime(today.addDays(-40), QTime(22, 0)),
                                                              {report_row(QStringLiteral("x"), DONE)}})
                     .isEmpty());
        {
            QFile damaged(QDir(folder.path()).filePath(QStringLiteral("run_report_20260101_010101.csv")));
            QVERIFY(damaged.open(QIODevice::WriteOnly));
            damaged.write("\xEF\xBB\xBF상품 ID,상품명\r\n\"open quote");
        }
        {
            QFile endings(QDir(folder.path()).filePath(QString::fromLatin1(RUN_ENDINGS_FILE)));
            QVERIFY(endings.open(QIODevice::WriteOnly));
            endings.write(
                run_ending_line({QDateTime(today.addDays(-1), QTime(23, 30)), QStringLiteral("all_done"), 1, 0, 1})
                    .toUtf8());
        }

        RunHistoryView view(folder.path());
        QSignalSpy shown(&view, &RunHistoryView::history_shown);
        view.show();
        QVERIFY(shown.wait(10000));

        auto *runs = view.findChild<QTableWidget *>(QStringLiteral("history_runs_table"));
        auto *items = view.findChild<QTableWidget *>(QStringLiteral("history_items_table"));
        auto *status = view.findChild<QLabel *>(QStringLiteral("history_status_label"));
        QVERIFY(runs && items && status);
        QCOMPARE(runs->rowCount(), 8);
        QVERIFY2(status->text().contains(QStringLiteral("읽지 못한 보고서 1개")), qPrintable(status->text()));
        QCOMPARE(
            log->count("warning 읽을 수 없는 실행 보고서를 건너뜁니다 (run_report_20260101_010101.csv): 실행 보고서 "
                       "형식이 아닙니다"),
            1L);

        // Newest first: last night, with its recorded end.
        QCOMPARE(cell(runs, 0, 0),
                 QDateTime(today.addDays(-1), QTime(22, 0)).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
        QCOMPARE(cell(runs, 0, 1),
                 QDateTime(today.addDays(-1), QTime(23, 30)).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
        QCOMPARE(cell(runs, 0, 2), QStringLiteral("모두 처리"));
        QCOMPARE(cell(runs, 0, 7), QStringLiteral("1시간 30분"));
        QCOMPARE(cell(runs, 1, 2), QStringLiteral("알 수 없음"));
        // Night 3: three confirmed, one to check, 3 refusals, 7 turns.
        QCOMPARE((QStringList{cell(runs, 2, 3), cell(runs, 2, 4), cell(runs, 2, 5), cell(runs, 2, 6)}),
                 (QStringList{QStringLiteral("3"), QStringLiteral("1"), QStringLiteral("3"), QStringLiteral("7")}));

        QCOMPARE(items->rowCount(), 2); // last night's run, picked at first
        runs->selectRow(2);
        QCOMPARE(items->rowCount(), 4);
        QCOMPARE(cell(items, 0, 1), QStringLiteral("상품 3-0"));
        QCOMPARE(cell(items, 3, 7), CHECK);

        // Night n adds n-1 to its own day and 1 to the next; the run of 40 days ago is off the chart.
        std::map<QDate, int> expected;
        for (int n = 1; n <= 7; ++n)
        {
            expected[today.addDays(-n)] += n - 1;
            expected[today.addDays(1 - n)] += 1;
        }
        const std::vector<DailyCount> &days = view.chart()->days();
        QCOMPARE(days.size(), std::size_t(30));
        QCOMPARE(days.back().day, today);
        for (const DailyCount &day : days)
            QCOMPARE(day.confirmed, expected.count(day.day) ? expected[day.day] : 0);
    }

    void an_empty_folder_shows_no_runs()
    {
        QTemporaryDir folder;
        RunHistoryView view(folder.path());
        QSignalSpy shown(&view, &RunHistoryView::history_shown);
        view.show();
        QVERIFY(shown.wait(10000));
        QCOMPARE(view.findChild<QTableWidget *>(QStringLiteral("history_runs_table"))->rowCount(), 0);
        QCOMPARE(view.findChild<QLabel *>(QStringLiteral("history_status_label"))->text(), QStringLiteral("실행 0회"));
        QCOMPARE(view.chart()->days().size(), std::size_t(30));
    }
};

QTEST_MAIN(TestRunHistoryView)
#include "test_run_history_view.moc"
