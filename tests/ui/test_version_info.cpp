/*
 * Checks that the banner and the box text carry the same version and build time in two layouts,
 * then opens the real message box and reads it back.
 */
#include "platform/versioning.h"
#include "ui/version_info.h"

#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

class TestVersionInfo final : public QObject
{
    Q_OBJECT

private slots:
    void banner_is_one_line_and_the_box_two()
    {
        const QString version = vorn::versioning::APP_VERSION();
        const QString time = vorn::versioning::BUILD_TIME();
        QCOMPARE(vorn::build_info_banner(), QStringLiteral("Version: %1 | Last Update: %2").arg(version, time));
        QCOMPARE(vorn::version_info_text(), QStringLiteral("Version: %1\nLast Update: %2").arg(version, time));
    }

    void version_box_shows_the_text()
    {
        QString title;
        QString text;
        // Queued before the box opens, because the test relies on show_version_info running a
        // modal event loop; the timer fires inside that loop.
        QTimer::singleShot(0, this, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            QVERIFY(box);
            title = box->windowTitle();
            text = box->text();
            // Closes the box so the blocked call can return and the comparisons run.
            box->accept();
        });
        vorn::show_version_info(nullptr);
        QCOMPARE(title, QStringLiteral("버전 정보"));
        QCOMPARE(text, vorn::version_info_text());
    }
};

// The .moc include below is needed because the Q_OBJECT class is defined in a .cpp.
QTEST_MAIN(TestVersionInfo)
#include "test_version_info.moc"
