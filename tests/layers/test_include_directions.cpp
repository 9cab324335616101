/*
 * Walks a source tree, reads the include lines of its headers and sources, and turns each one that
 * breaks the layer order into a line of text. The same scan serves two tests: one runs it on the
 * program's own sources and expects an empty list, the other on a small temporary tree holding one
 * extra file per data row. The rules live in the layer list and the small predicates above the
 * scan, so a change to a rule usually needs a new row as well.
 */
#include "support/test_paths.h"

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

// The program's layers, lowest first. A file includes its own layer and the layers below it; the
// window's layer sees none of the browser's and the site's, only what the controller gives it.
namespace
{
// The position in this list is the rule: the scan compares indexes, so app (4) may include site
// (3) but not ui (5). Inserting or moving a name changes what every layer may include.
const QStringList LAYERS = {QStringLiteral("domain"),   QStringLiteral("platform"), QStringLiteral("browser"),
                            QStringLiteral("site"),     QStringLiteral("app"),      QStringLiteral("ui"),
                            QStringLiteral("bootstrap")};

// Needed on top of the order, which alone would let ui (5) include browser (2) and site (3).
bool ui_may_not_include(const QString &layer)
{
    return layer == QStringLiteral("browser") || layer == QStringLiteral("site");
}

// The features and the window speak to the browser through page objects and the lease, never in the
// WebDriver protocol itself.
bool speaks_webdriver(const QString &included) { return included.startsWith(QStringLiteral("browser/webdriver_")); }

// Domain and platform need no entry, as the order already keeps them from anything in browser;
// browser, site and bootstrap stay free to use the protocol headers.
bool may_not_speak_webdriver(const QString &layer)
{
    return layer == QStringLiteral("app") || layer == QStringLiteral("ui");
}

// Every include against the directions, and every file outside the layers' folders, as
// "<path relative to src>:<line>: <reason>".
QStringList layer_violations(const QString &src_root)
{
    // Takes quoted and angle-bracket includes alike, with blanks around the hash. The anchor at
    // the line's start keeps an include behind a line comment from matching.
    static const QRegularExpression include_line(QStringLiteral("^\\s*#\\s*include\\s*[\"<]([^\">]+)[\">]"));
    QStringList violations;
    QDirIterator files(src_root, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext())
    {
        const QString path = files.next();
        const QString relative = QDir(src_root).relativeFilePath(path);
        const QString layer = relative.section(QLatin1Char('/'), 0, 0);
        // Files directly under the root belong to no layer. The two names let through here are not
        // scanned either, so the includes of main.cpp go unchecked.
        if (!relative.contains(QLatin1Char('/')))
        {
            if (relative != QStringLiteral("main.cpp") && relative != QStringLiteral("CMakeLists.txt"))
                violations << relative + QStringLiteral(": outside the layers");
            continue;
        }
        if (!LAYERS.contains(layer))
        {
            violations << relative + QStringLiteral(": outside the layers");
            continue;
        }
        // Other file types inside a layer's folder are accepted without being read.
        if (!relative.endsWith(QStringLiteral(".h")) && !relative.endsWith(QStringLiteral(".cpp")))
            continue;
        QFile file(path);
        // A file that cannot be read counts as a violation, so that it cannot pass unchecked.
        if (!file.open(QIODevice::ReadOnly))
        {
            violations << relative + QStringLiteral(": unreadable");
            continue;
        }
        int number = 0;
        while (!file.atEnd())
        {
            // Counted before the match and its early exits, so numbers start at 1 and lines
            // without an include count too.
            ++number;
            const QRegularExpressionMatch match = include_line.match(QString::fromUtf8(file.readLine()));
            if (!match.hasMatch())
                continue;
            const QString included = match.captured(1);
            const QString where = QStringLiteral("%1:%2: ").arg(relative).arg(number);
            // A path that climbs out of its folder would hide the layer it reaches.
            if (included.contains(QStringLiteral("..")))
            {
                violations << where + QStringLiteral("relative include ") + included;
                continue;
            }
            // For "../app/x.h" this would be "..", which is no layer and would be skipped below;
            // hence the check for ".." comes first.
            const QString target = included.section(QLatin1Char('/'), 0, 0);
            // Skips names without a folder, such as QString or build_info.h, and folders that are
            // no layer, such as those of outside libraries.
            if (!included.contains(QLatin1Char('/')) || !LAYERS.contains(target))
                continue;
            // One chain, so an include yields at most one violation. For ui including
            // browser/webdriver_commands.h the window rule answers first and the WebDriver rule is
            // not reached; the row tests count on exactly one entry.
            if (LAYERS.indexOf(target) > LAYERS.indexOf(layer))
                violations << where + QStringLiteral("includes the higher layer ") + included;
            else if (layer == QStringLiteral("ui") && ui_may_not_include(target))
                violations << where + QStringLiteral("the window includes ") + included;
            else if (may_not_speak_webdriver(layer) && speaks_webdriver(included))
                violations << where + QStringLiteral("speaks WebDriver through ") + included;
        }
    }
    violations.sort();
    return violations;
}

// Has to return void because the check macros leave with a bare return. A failed check marks the
// running test as failed but ends only this helper.
void write_file(const QString &path, const QByteArray &content)
{
    // Opening a file for writing does not create missing folders, which rows such as
    // app/macro/x.cpp need.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(content), content.size());
}
} // namespace

class TestIncludeDirections final : public QObject
{
    Q_OBJECT

private slots:
    void sources_keep_the_layers()
    {
        const QStringList violations = layer_violations(vorn::test::source_dir());
        QVERIFY2(violations.isEmpty(), qPrintable(violations.join(QLatin1Char('\n'))));
    }

    // The check itself, on a small tree: each row adds one file to a tree that keeps the rules.
    void a_file_against_the_rules_is_named_data()
    {
        // Column names and types must match the QFETCH lines of the test that reads them.
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("allowed");

        QTest::newRow("a layer includes itself and below") << "app/macro/x.cpp"
                                                           << QByteArray("#include \"app/queue_manager.h\"\n"
                                                                         "#include \"site/site.h\"\n"
                                                                         "#include \"domain/json.h\"\n"
                                                                         "#include <QString>\n")
                                                           << true;
        QTest::newRow("the window includes the controller and paths")
            << "ui/x.cpp" << QByteArray("#include \"app/main_controller.h\"\n#include \"platform/logger.h\"\n") << true;
        QTest::newRow("the start-up wires everything") << "bootstrap/x.cpp"
                                                       << QByteArray("#include \"ui/main_window.h\"\n"
                                                                     "#include \"browser/browser_manager.h\"\n")
                                                       << true;
        QTest::newRow("a generated header") << "platform/x.cpp" << QByteArray("#include \"build_info.h\"\n") << true;
        QTest::newRow("platform includes the browser")
            << "platform/x.cpp" << QByteArray("#include <QString>\n#include \"browser/webdriver_client.h\"\n") << false;
        QTest::newRow("site includes the app")
            << "site/x.h" << QByteArray("  #  include <app/queue_manager.h>\n") << false;
        QTest::newRow("domain includes the window")
            << "domain/x.h" << QByteArray("#include \"ui/main_window.h\"\n") << false;
        QTest::newRow("the window includes the site")
            << "ui/x.cpp" << QByteArray("#include \"site/site.h\"\n") << false;
        QTest::newRow("the window includes the browser")
            << "ui/x.h" << QByteArray("#include \"browser/browser_lease.h\"\n") << false;
        QTest::newRow("a feature holds the lease and a page object")
            << "app/macro/x.cpp"
            << QByteArray("#include \"browser/browser_lease.h\"\n#include \"site/inventory_form.h\"\n") << true;
        QTest::newRow("a feature includes the WebDriver client")
            << "app/login/x.cpp" << QByteArray("#include \"browser/webdriver_client.h\"\n") << false;
        QTest::newRow("a feature includes the WebDriver errors")
            << "app/x.h" << QByteArray("#include <browser/webdriver_errors.h>\n") << false;
        QTest::newRow("the window includes the WebDriver commands")
            << "ui/x.cpp" << QByteArray("#include \"browser/webdriver_commands.h\"\n") << false;
        QTest::newRow("the page objects speak WebDriver")
            << "site/x.cpp" << QByteArray("#include \"browser/webdriver_client.h\"\n") << true;
        QTest::newRow("a relative climb")
            << "domain/x.cpp" << QByteArray("#include \"../app/main_controller.h\"\n") << false;
        QTest::newRow("a file beside main") << "helpers.cpp" << QByteArray("int x;\n") << false;
        QTest::newRow("a folder that is no layer") << "infrastructure/x.cpp" << QByteArray("int x;\n") << false;
    }

    // Qt Test runs this once per row of the function with the same name plus "_data".
    void a_file_against_the_rules_is_named()
    {
        QFETCH(QString, file);
        QFETCH(QByteArray, content);
        QFETCH(bool, allowed);

        QTemporaryDir root;
        QVERIFY(root.isValid());
        // These three files must give no violation themselves, or every row would fail.
        write_file(root.filePath(QStringLiteral("main.cpp")), "#include \"bootstrap/app.h\"\n");
        write_file(root.filePath(QStringLiteral("CMakeLists.txt")), "\n");
        write_file(root.filePath(QStringLiteral("app/queue_manager.h")), "#include \"domain/json.h\"\n");
        write_file(root.filePath(file), content);

        const QStringList violations = layer_violations(root.path());
        if (allowed)
            QVERIFY2(violations.isEmpty(), qPrintable(violations.join(QLatin1Char('\n'))));
        else
        {
            // Checked before first() is called, since that needs a non-empty list; on a mismatch
            // the macro returns.
            QCOMPARE(violations.size(), 1);
            // The colon after the name fits both report forms, "helpers.cpp: ..." and
            // "platform/x.cpp:2: ...".
            QVERIFY2(violations.first().startsWith(file + QLatin1Char(':')), qPrintable(violations.first()));
        }
    }
};

QTEST_GUILESS_MAIN(TestIncludeDirections)
#include "test_include_directions.moc"
