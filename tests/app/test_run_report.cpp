// The macro run report: what a spreadsheet reads from it, where it is written, and what the run's
// collector makes of the queue as the run saw it.
#include "app/run_report.h"

#include "platform/app_paths.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace vorn;
using namespace std::chrono_literals;

namespace
{
// The UTF-8 byte order mark, kept as raw bytes because the tests cut the CSV at BOM.size() and
// HEADER.size(), which must count bytes and not characters.
const QByteArray BOM = QByteArrayLiteral("\xEF\xBB\xBF");
const QByteArray HEADER =
    QStringLiteral("상품 ID,상품명,사이즈/수량,회차,토스트 수,마지막 토스트,완료까지(초),최종 상태,대기열 UID\r\n")
        .toUtf8();

// A completed row in which the name is the sole variable, so a test overrides on its own copy what
// it needs. The time is 12.34 on purpose: with two decimals it shows the rounding to 12.3 in the
// file.
RunReportRow row_named(const QString &name)
{
    RunReportRow row;
    row.product_id = QStringLiteral("3001");
    row.name = name;
    row.sizes = QStringLiteral("250×2");
    row.turns = 3;
    row.toasts = 2;
    row.last_toast = QStringLiteral("잠시 후 다시 시도해주세요.");
    row.seconds_to_complete = 12.34;
    row.status = QStringLiteral("완료");
    row.queue_uid = QStringLiteral("uid-1");
    return row;
}

// A file that cannot be opened reads as empty, so a comparison with non-empty expected content
// fails without a separate check for the open.
QByteArray read_all(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Items that differ in uid, status, failure count and toast, with the product data held fixed. The
// second variant has an empty size on purpose: its text must come from size_index, as "#4×1".
QueueItem item(const std::string &uid, const std::string &status, int failures = 0, const std::string &toast = "")
{
    return QueueItem::from_restored(
        Json{{"id", "3001"},
             {"name", "덩크 로우 블랙"},
             {"variants", Json::array({Json{{"size", "250"}, {"quantity", 2}, {"size_index", 3}},
                                       Json{{"size", ""}, {"quantity", 1}, {"size_index", 4}}})},
             {"queue_uid", uid},
             {"status", status},
             {"failure_count", failures},
             {"last_toast", toast}});
}
} // namespace

class TestRunReport final : public QObject
{
    Q_OBJECT

private slots:
    // The product name column carries whatever the site calls the product.
    void csv_cells_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("cell");
        QTest::newRow("korean") << QStringLiteral("덩크 로우 블랙") << QStringLiteral("덩크 로우 블랙").toUtf8();
        QTest::newRow("comma") << QStringLiteral("Dunk, Low") << QByteArray("\"Dunk, Low\"");
        // Each inner quote is doubled and the whole cell wrapped in quotes: 12" "Air" has three
        // quotes inside, so it leaves with six plus the outer two.
        QTest::newRow("quotes") << QStringLiteral("12\" \"Air\"") << QByteArray("\"12\"\" \"\"Air\"\"\"");
        QTest::newRow("line break") << QStringLiteral("Dunk\nLow") << QByteArray("\"Dunk\nLow\"");
        QTest::newRow("CRLF inside") << QStringLiteral("Dunk\r\nLow") << QByteArray("\"Dunk\r\nLow\"");
        // Two rules meet here. The apostrophe that stops a spreadsheet from evaluating the cell
        // goes in front of the equals sign, and the quoting is applied after it, so the apostrophe
        // ends up inside the outer quotes.
        QTest::newRow("formula") << QStringLiteral("=HYPERLINK(\"http://x\",\"y\")")
                                 << QByteArray("\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\"");
        QTest::newRow("plus") << QStringLiteral("+1") << QByteArray("'+1");
        QTest::newRow("minus") << QStringLiteral("-2+3") << QByteArray("'-2+3");
        QTest::newRow("at") << QStringLiteral("@SUM(A1)") << QByteArray("'@SUM(A1)");
        QTest::newRow("tab") << QStringLiteral("\tcmd") << QByteArray("'\tcmd");
        // A leading carriage return gets the apostrophe like the tab above, but it is also a
        // line-break character, so this cell is quoted as well.
        QTest::newRow("carriage return") << QStringLiteral("\rcmd") << QByteArray("\"'\rcmd\"");
        // Signs matter at the start of the cell alone; elsewhere the name goes out unchanged.
        QTest::newRow("sign inside") << QStringLiteral("Dunk=Low-1") << QByteArray("Dunk=Low-1");
    }

    // Runs once per row of csv_cells_data. All columns but the name are fixed, so the full record
    // can be compared byte for byte and a wrongly escaped name cannot shift its neighbours
    // unnoticed.
    void csv_cells()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, cell);
        RunReportRow row = row_named(name);
        // Without a time the row must still keep its column: the expected text has two commas in a
        // row before the status.
        row.seconds_to_complete.reset();
        row.status = QStringLiteral("중단");
        const QByteArray csv = render_run_report_csv({row});

        QVERIFY(csv.startsWith(QByteArray(BOM + HEADER)));
        QCOMPARE(csv.count(BOM), 1);
        // Not completed: the time cell is empty.
        QCOMPARE(csv.mid(BOM.size() + HEADER.size()),
                 QByteArray("3001," + cell +
                            QStringLiteral(",250×2,3,2,잠시 후 다시 시도해주세요.,,중단,uid-1\r\n").toUtf8()));
    }

    void every_record_ends_with_crlf_and_a_completed_row_has_its_time()
    {
        // Header plus two rows make three records. Equal counts of CRLF and of bare LF characters
        // show that no line ends in LF alone.
        const QByteArray csv = render_run_report_csv({row_named(QStringLiteral("A")), row_named(QStringLiteral("B"))});
        const QByteArray body = csv.mid(BOM.size());
        QCOMPARE(body.count("\r\n"), 3);
        QCOMPARE(body.count('\n'), 3);
        QVERIFY(body.endsWith("\r\n"));
        QVERIFY(body.contains(QStringLiteral(",12.3,완료,").toUtf8()));
        // A run without rows still yields a valid table: the mark and the header, nothing else.
        QCOMPARE(render_run_report_csv({}), QByteArray(BOM + HEADER));
    }

    void sizes_read_from_the_variants()
    {
        QCOMPARE(run_report_sizes_text(item("u", "대기").variants()), QStringLiteral("250×2, #4×1"));
        QCOMPARE(run_report_sizes_text(read_variants(Json::array({Json{{"size", " 260 "}, {"quantity", "3"}}, 5}))),
                 QStringLiteral("260×3"));
        QCOMPARE(run_report_sizes_text(read_variants(Json::array({Json{{"quantity", 1}}}))), QStringLiteral("FREE×1"));
    }

    // All eleven writes share one start time, so they compete for one file name and the writer has
    // to move on to numbered suffixes. The content is the loop number, which later proves that no
    // file was overwritten.
    void a_report_never_replaces_another()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        QCOMPARE(newest_run_report(folder.path()), std::nullopt);

        const QDateTime started(QDate(2026, 12, 15), QTime(8, 5, 9));
        QCOMPARE(run_report_file_name(started), QStringLiteral("run_report_20261215_080509.csv"));
        QStringList paths;
        // Eleven rounds are needed to reach a two-digit suffix; with nine or fewer, plain text
        // order would still pick the right newest file.
        for (int i = 1; i <= 11; ++i)
        {
            const RunReportWriteResult written = write_run_report(folder.path(), started, QByteArray::number(i));
            QVERIFY2(written.ok(), qPrintable(written.error));
            paths << QFileInfo(written.path).fileName();
        }
        QCOMPARE(paths.at(0), QStringLiteral("run_report_20261215_080509.csv"));
        QCOMPARE(paths.at(1), QStringLiteral("run_report_20261215_080509_2.csv"));
        QCOMPARE(paths.at(10), QStringLiteral("run_report_20261215_080509_11.csv"));
        for (int i = 1; i <= 11; ++i)
            QCOMPARE(read_all(folder.filePath(paths.at(i - 1))), QByteArray::number(i));
        // "_11" is later than "_2" although it sorts before it as text.
        QCOMPARE(newest_run_report(folder.path()), folder.filePath(paths.at(10)));

        // A later start wins over any suffix; other files of the folder are not reports.
        write_run_report(folder.path(), started.addSecs(1), "later");
        // The .bak name carries digits higher than those of the real reports, so it would win if
        // the lookup matched just the beginning of the name. The temporary QFile creates an empty
        // file and closes it at the end of the statement.
        for (const char *other : {"run_report_99999999_999999.csv.bak", "vorn_20991231.log"})
            QVERIFY(QFile(folder.filePath(QString::fromLatin1(other))).open(QIODevice::WriteOnly));
        QCOMPARE(newest_run_report(folder.path()), folder.filePath(QStringLiteral("run_report_20261215_080510.csv")));

        // A folder that cannot be written to gives an error, not an exception.
        QFile blocker(folder.filePath(QStringLiteral("not_a_folder")));
        // A plain file stands where a folder is expected, which makes the write fail without
        // depending on the permissions of the account running the test.
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        QVERIFY(!write_run_report(blocker.fileName(), started, "x").ok());
    }

    void the_collector_keeps_the_run_before_the_wipe()
    {
        // The start is handed to the report and reused for the completion time, so the elapsed
        // time is exactly 12.5 seconds however slowly the test runs.
        const auto start = RunReport::Clock::now();
        RunReport report(QDateTime::currentDateTime(), start);
        // A count left from an earlier run that never ended cleanly is not this run's.
        report.note_item(item("b", "대기", 4, "이전 토스트"));
        // The first sight of "b" sets its baseline at 4 failures. The count never rises above
        // that, so its toasts are 4 - 4 = 0 and the old toast text is left out too.
        report.note_turn(item("b", "진행", 4, "이전 토스트"));
        report.note_item(item("a", "대기"));
        report.note_turn(item("a", "진행"));
        report.note_item(item("a", "진행", 1, "카테고리"));
        report.note_turn(item("a", "진행", 1, "카테고리"));
        report.note_item(item("a", "진행", 2, "초과"));
        // "a" starts from 0 and reaches 2 failures over two turns, which gives turns 2, toasts 2
        // and the last text seen.
        report.note_completed(item("a", "완료", 2, "초과"), start + 12500ms);
        report.note_item(item("gone", "대기"));
        report.note_turn(item("gone", "진행", 1, "인터넷"));
        // An item without a uid cannot be followed from call to call; the row count of three below
        // shows that it is left out.
        report.note_item(QueueItem::from_restored(Json{{"id", "no uid"}}));

        // As the run leaves the queue: reordered, one item deleted, one never touched, statuses moved on.
        const QueueSnapshot final_items = {item("untouched", "대기"), item("a", "완료", 2, "초과"),
                                           item("b", "중단", 4, "이전 토스트")};
        // Rows follow the order of the final queue, not the order in which items were noted, and
        // deleted items come last. "untouched" had no turn and gets no row.
        const std::vector<RunReportRow> rows = report.rows(final_items);
        QCOMPARE(rows.size(), std::size_t(3));

        QCOMPARE(rows[0].queue_uid, QStringLiteral("a"));
        QCOMPARE(rows[0].turns, 2);
        QCOMPARE(rows[0].toasts, 2);
        QCOMPARE(rows[0].last_toast, QStringLiteral("초과"));
        QCOMPARE(rows[0].seconds_to_complete, std::optional<double>(12.5));
        QCOMPARE(rows[0].status, QStringLiteral("완료"));
        QCOMPARE(rows[0].sizes, QStringLiteral("250×2, #4×1"));
        QCOMPARE(rows[0].name, QStringLiteral("덩크 로우 블랙"));

        QCOMPARE(rows[1].queue_uid, QStringLiteral("b"));
        QCOMPARE(rows[1].toasts, 0);
        QCOMPARE(rows[1].last_toast, QString());
        QCOMPARE(rows[1].seconds_to_complete, std::nullopt);
        QCOMPARE(rows[1].status, QStringLiteral("중단"));

        // Deleted during the run: last seen.
        QCOMPARE(rows[2].queue_uid, QStringLiteral("gone"));
        QCOMPARE(rows[2].turns, 1);
        QCOMPARE(rows[2].toasts, 1);
        QCOMPARE(rows[2].status, QStringLiteral("진행"));

        // The first caller gets true and a later one false, so a report can be handled once even
        // if the end of a run is reached twice.
        QVERIFY(report.claim_once());
        QVERIFY(!report.claim_once());
    }

    void saved_into_the_logs_folder()
    {
        // A file left from an earlier test run with this same start time would push the new name
        // to the "_2" suffix and break the comparison below.
        test::wipe_data_folder();
        RunReport report(QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5)));
        report.note_turn(item("a", "진행"));
        // The turn was noted with one status and the snapshot carries another; the saved row must
        // show the one from the snapshot.
        const std::optional<QString> path = save_run_report(report, QueueSnapshot{item("a", "완료")});
        QVERIFY(path);
        QCOMPARE(QFileInfo(*path).absolutePath(), QDir(paths::LOG_DIR()).absolutePath());
        QCOMPARE(QFileInfo(*path).fileName(), QStringLiteral("run_report_20260102_030405.csv"));
        QVERIFY(read_all(*path).contains(QStringLiteral(",완료,a\r\n").toUtf8()));
    }
};

// Runs on a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestRunReport)
#include "test_run_report.moc"
