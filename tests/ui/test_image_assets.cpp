/*
 * Checks that the shipped icon files decode and that get_window_icon() answers a missing or
 * unreadable picture with a null icon.
 */
#include "platform/program_location.h"
#include "ui/image_assets.h"

#include <QFile>
#include <QImageReader>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

class TestImageAssets final : public QObject
{
    Q_OBJECT

private slots:
    void the_shipped_icon_is_found()
    {
        const QIcon icon = vorn::get_window_icon();
        QVERIFY(!icon.isNull());
        QVERIFY(!icon.pixmap(64).isNull());
    }

    void every_shipped_icon_file_decodes()
    {
        const QString assets = vorn::program_location::assets_dir();
        QImage png(assets + QStringLiteral("/icon.png"));
        QCOMPARE(png.size(), QSize(256, 256));
        QVERIFY(png.hasAlphaChannel());
        QImageReader ico(assets + QStringLiteral("/icon.ico"));
        QVERIFY(ico.canRead());
        // An .ico file holds several pictures of different sizes; this asks for at least five.
        QVERIFY(ico.imageCount() >= 5);
        QFile icns(assets + QStringLiteral("/icon.icns"));
        QVERIFY(icns.open(QIODevice::ReadOnly));
        const QByteArray bytes = icns.readAll();
        QCOMPARE(bytes.left(4), QByteArray("icns"));
        // An ICNS file begins with its four-letter mark and then its total length as a big-endian
        // 32-bit number. Comparing that with the bytes read reveals a file cut short or padded.
        QCOMPARE(qFromBigEndian<quint32>(bytes.constData() + 4), quint32(bytes.size()));
    }

    void a_missing_or_broken_file_gives_an_empty_icon()
    {
        QTemporaryDir empty;
        QVERIFY(vorn::get_window_icon(empty.path()).isNull());
        QVERIFY(vorn::get_window_icon(empty.filePath(QStringLiteral("no-such-folder"))).isNull());

        // Takes the name the loader itself looks for, so the file is found and the null icon comes
        // from failed decoding, not from a missing file.
        QFile broken(empty.filePath(vorn::window_icon_file_name()));
        QVERIFY(broken.open(QIODevice::WriteOnly));
        broken.write("not a picture");
        broken.close();
        QVERIFY(vorn::get_window_icon(empty.path()).isNull());
    }
};

QTEST_MAIN(TestImageAssets)
#include "test_image_assets.moc"
