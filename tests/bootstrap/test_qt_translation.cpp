#include "bootstrap/qt_translation.h"
#include "support/log_capture.h"
#include "support/test_paths.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>

namespace
{
// The catalogue the build's installer ships (Qt's own on Linux; the build machine's for Windows,
// whose Qt here carries none).
QString qt_catalogue() { return vorn::test::qt_korean_catalogue(); }

// The texts Qt gives its standard buttons, with their mnemonics ("&" before the underlined letter).
QStringList standard_button_texts()
{
    // A new box on each call, so its texts come from the translators installed at that moment.
    QDialogButtonBox box(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Yes |
                         QDialogButtonBox::No | QDialogButtonBox::Close);
    QStringList texts;
    // This list fixes the order of the result; the box itself may arrange its buttons differently
    // on each platform. The expected lists below follow the same order.
    for (const auto which : {QDialogButtonBox::Ok, QDialogButtonBox::Cancel, QDialogButtonBox::Yes,
                             QDialogButtonBox::No, QDialogButtonBox::Close})
        texts << box.button(which)->text();
    return texts;
}

// Finds translators that are direct children of the application; one with another parent would
// stay installed.
void remove_installed_translations()
{
    for (QTranslator *translator : qApp->findChildren<QTranslator *>(Qt::FindDirectChildrenOnly))
        delete translator; // a translator leaves the application as it goes
}
} // namespace

class TestQtTranslation final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // A failure in initTestCase() keeps Qt Test from running the other tests, which copy this
        // file or load it in place.
        QVERIFY2(QFile::exists(qt_catalogue()),
                 "Qt's Korean catalogue is missing: install qt6-translations-l10n (scripts/vorn.sh deps)");
        m_log = vorn::test::LogCapture::attach("vorn.bootstrap.qt_translation");
    }

    void init()
    {
        // Without this, a row that expects English would still see the Korean texts of the row
        // before it.
        remove_installed_translations();
        // The success line must be counted exactly once per row.
        m_log->clear();
    }

    void cleanupTestCase() { remove_installed_translations(); }

    void the_first_readable_catalogue_is_installed_data()
    {
        QTest::addColumn<QStringList>("folders"); // "good": holds the catalogue, "broken": holds junk under its
                                                  // name, "empty": holds nothing
        QTest::addColumn<int>("chosen");          // index of the folder used, -1 for none

        QTest::newRow("the program's folder") << QStringList{QStringLiteral("good")} << 0;
        QTest::newRow("a missing one is passed over")
            << QStringList{QStringLiteral("empty"), QStringLiteral("good")} << 1;
        QTest::newRow("an unreadable one is passed over")
            << QStringList{QStringLiteral("broken"), QStringLiteral("good")} << 1;
        // A file with the right name is not enough: the junk in "broken" must be rejected too.
        QTest::newRow("none anywhere") << QStringList{QStringLiteral("empty"), QStringLiteral("broken")} << -1;
        QTest::newRow("no folders") << QStringList{} << -1;
    }

    void the_first_readable_catalogue_is_installed()
    {
        QFETCH(QStringList, folders);
        QFETCH(int, chosen);

        QTemporaryDir root;
        QStringList paths;
        for (qsizetype i = 0; i < folders.size(); ++i)
        {
            const QString folder = root.filePath(QString::number(i));
            QVERIFY(QDir().mkpath(folder));
            const QString target = QDir(folder).filePath(QStringLiteral("qtbase_ko.qm"));
            if (folders.at(i) == QLatin1String("good"))
                QVERIFY(QFile::copy(qt_catalogue(), target));
            else if (folders.at(i) == QLatin1String("broken"))
            {
                QFile junk(target);
                QVERIFY(junk.open(QIODevice::WriteOnly));
                junk.write("not a catalogue");
            }
            paths << folder;
        }

        const bool installed = vorn::install_qt_translation(*qApp, paths);

        QCOMPARE(installed, chosen >= 0);
        const QStringList texts = standard_button_texts();
        if (installed)
        {
            QCOMPARE(texts, (QStringList{QStringLiteral("확인"), QStringLiteral("취소"), QStringLiteral("예(&Y)"),
                                         QStringLiteral("아니요(&N)"), QStringLiteral("닫기")}));
            QCOMPARE(
                m_log->count("info Qt 한국어 번역 로드 완료: " +
                             QDir::toNativeSeparators(QDir(paths.at(chosen)).filePath(QStringLiteral("qtbase_ko.qm")))
                                 .toStdString()),
                1L);
        }
        else
        {
            // Not fatal: Qt keeps its English texts, and the log says why.
            QCOMPARE(texts, (QStringList{QStringLiteral("OK"), QStringLiteral("Cancel"), QStringLiteral("&Yes"),
                                         QStringLiteral("&No"), QStringLiteral("Close")}));
            QVERIFY(m_log->count_starting("warning Qt 한국어 번역(qtbase_ko.qm)을 찾지 못해") > 0);
        }
    }

    void qt_own_folder_is_searched()
    {
        QVERIFY(vorn::qt_translation_folders().contains(QLibraryInfo::path(QLibraryInfo::TranslationsPath)));
#if defined(Q_OS_WIN)
        // The Windows Qt of this build has no catalogues of its own: the installed program reads the
        // one the installer puts beside it, which the case above tries.
        if (!QFile::exists(
                QDir(QLibraryInfo::path(QLibraryInfo::TranslationsPath)).filePath(QStringLiteral("qtbase_ko.qm"))))
            QSKIP("this build's Windows Qt carries no catalogues");
#endif
        QVERIFY(vorn::install_qt_translation(*qApp));
        QMessageBox box;
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        QCOMPARE(box.button(QMessageBox::No)->text(), QStringLiteral("아니요(&N)"));
    }

private:
    std::shared_ptr<vorn::test::LogCapture> m_log;
};

// Brings the application object that the buttons and the qApp calls need.
QTEST_MAIN(TestQtTranslation)
#include "test_qt_translation.moc"
