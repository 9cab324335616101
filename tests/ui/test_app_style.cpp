/*
 * Checks that vorn::AppStyle wraps the style already in use, and that its extension arrows look
 * like the wrapped style's while image plugins stay unloaded until an arrow is drawn. The first
 * case depends on running first: a plugin once mapped stays visible to image_plugins_loaded(), and
 * Qt Test runs cases in the order they are declared. The other cases compare the wrapper with its
 * base style, by name or pixel by pixel.
 */
#include "ui/app_style.h"

#include <QApplication>
#include <QFile>
#include <QMenuBar>
#include <QStyleFactory>
#include <QStyleOption>
#include <QTest>
#include <QToolButton>

#include <memory>

namespace
{
// Whether any image format plugin has been loaded into this process.
bool image_plugins_loaded()
{
    // The kernel lists the files mapped into the process here, so a plugin loaded from an
    // imageformats folder shows up by its path.
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        qFatal("cannot read /proc/self/maps");
    return maps.readAll().contains("/imageformats/");
}
} // namespace

class TestAppStyle final : public QObject
{
    Q_OBJECT

private slots:
    // First: no other case of this program has drawn an icon yet.
    void a_menu_bar_loads_no_image_plugin_until_its_arrow_is_drawn()
    {
#if !defined(Q_OS_LINUX)
        QSKIP("reads the process's mappings from /proc");
#endif
        QApplication::setStyle(QStringLiteral("Fusion"));
        vorn::install_app_style();
        QWidget window;
        auto *bar = new QMenuBar(&window);
        bar->addMenu(QStringLiteral("파일"))->addAction(QStringLiteral("종료"));
        bar->addMenu(QStringLiteral("도구"));
        window.resize(400, 300);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(!image_plugins_loaded());

        // QMenuBar gives its overflow button this internal object name; there is no public getter
        // for it.
        auto *arrow = bar->findChild<QToolButton *>(QStringLiteral("qt_menubar_ext_button"));
        QVERIFY(arrow != nullptr);
        // Asking for pixels is what makes the icon draw; the same check that found no plugin above
        // must find one after this.
        QVERIFY(!arrow->icon().pixmap(16).isNull());
        QVERIFY(image_plugins_loaded());
    }

    void keeps_the_style_the_application_had()
    {
        // As "-style windows" on the command line would have chosen.
        QApplication::setStyle(QStringLiteral("Windows"));
        vorn::install_app_style();
        const auto *style = qobject_cast<vorn::AppStyle *>(QApplication::style());
        QVERIFY(style != nullptr);
        // The style factory names a style by its lower-cased key, hence "windows" after asking for
        // "Windows".
        QCOMPARE(style->baseStyle()->name(), QStringLiteral("windows"));
        // The style is shared by the whole application, so it is put back for the cases that
        // follow. The old style goes with this call; the pointer above must not be used after it.
        QApplication::setStyle(QStringLiteral("Fusion"));
    }

    void extension_arrows_draw_as_the_wrapped_style_draws_data()
    {
        QTest::addColumn<QStyle::StandardPixmap>("which");
        QTest::addColumn<Qt::LayoutDirection>("direction");
        QTest::newRow("menu bar") << QStyle::SP_ToolBarHorizontalExtensionButton << Qt::LeftToRight;
        QTest::newRow("menu bar, right to left") << QStyle::SP_ToolBarHorizontalExtensionButton << Qt::RightToLeft;
        QTest::newRow("vertical tool bar") << QStyle::SP_ToolBarVerticalExtensionButton << Qt::LeftToRight;
    }

    void extension_arrows_draw_as_the_wrapped_style_draws()
    {
        QFETCH(QStyle::StandardPixmap, which);
        QFETCH(Qt::LayoutDirection, direction);
        const vorn::AppStyle style(QStyleFactory::create(QStringLiteral("Fusion")));
        // A second, unwrapped Fusion instance, so the expected icon comes from code that AppStyle
        // has no part in.
        const std::unique_ptr<QStyle> plain(QStyleFactory::create(QStringLiteral("Fusion")));
        QStyleOption option;
        // Direction reaches standardIcon() only through the option; without this line the
        // right-to-left row would ask for the same arrow as the first.
        option.direction = direction;

        const QIcon deferred = style.standardIcon(which, &option);
        const QIcon expected = plain->standardIcon(which, &option);
        QVERIFY(!deferred.isNull());
        QCOMPARE(deferred.availableSizes(), expected.availableSizes());
        for (const int side : {16, 32})
        {
            const QImage drawn = deferred.pixmap(side).toImage();
            QVERIFY(!drawn.isNull());
            QCOMPARE(drawn, expected.pixmap(side).toImage());
        }
        // A copy (a button keeps its own) draws the same.
        const QIcon copy = deferred;
        QCOMPARE(copy.pixmap(16).toImage(), expected.pixmap(16).toImage());
    }
};

QTEST_MAIN(TestAppStyle)
#include "test_app_style.moc"
