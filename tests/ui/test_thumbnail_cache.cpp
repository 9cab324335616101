/*
 * Checks how a picture is turned into the square form that a card shows, through both the QImage
 * and the QPixmap function. The sources have coloured outer bands, so a wrong crop shows up as a
 * wrong colour at the edges.
 */
#include "ui/thumbnail_cache.h"

#include <QPainter>
#include <QtTest>

using namespace vorn;

namespace
{
// Three bands across the longer side: the outer ones fall outside the centred square.
QImage banded(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::green);
    QPainter painter(&image);
    if (width > height)
    {
        // 300x200 gives bands of 50. 40x1 gives 19 by integer division, which leaves columns 19
        // and 20 green for a crop one pixel wide.
        const int band = (width - height) / 2;
        painter.fillRect(0, 0, band, height, Qt::red);
        painter.fillRect(width - band, 0, band, height, Qt::blue);
    }
    else
    {
        // A square lands here with a band of 0, so nothing is painted over the green.
        const int band = (height - width) / 2;
        painter.fillRect(0, 0, width, band, Qt::red);
        painter.fillRect(0, height - band, width, band, Qt::blue);
    }
    return image;
}
} // namespace

class TestThumbnailCache final : public QObject
{
    Q_OBJECT

private slots:
    void card_form_is_the_centred_square_data();
    void card_form_is_the_centred_square();
    void null_picture_stays_null();
};

void TestThumbnailCache::card_form_is_the_centred_square_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::newRow("wide 300x200") << 300 << 200;
    QTest::newRow("tall 200x300") << 200 << 300;
    // Smaller than the card, so it has to be scaled up.
    QTest::newRow("square, smaller than a card") << 90 << 90;
    QTest::newRow("one pixel high") << 40 << 1;
}

void TestThumbnailCache::card_form_is_the_centred_square()
{
    QFETCH(int, width);
    QFETCH(int, height);
    const QImage source = banded(width, height);

    const QImage from_image = card_image(source);
    const QImage from_pixmap = card_pixmap(QPixmap::fromImage(source)).toImage();
    for (const QImage &card : {from_image, from_pixmap})
    {
        // The size is the same for every source, whatever its shape.
        QCOMPARE(card.size(), QSize(CARD_PICTURE_SIZE, CARD_PICTURE_SIZE));
        // Only the green centre survives: no red or blue at the edges.
        for (const QPoint at : {QPoint(0, 0), QPoint(179, 0), QPoint(0, 179), QPoint(179, 179), QPoint(90, 90)})
            QCOMPARE(QColor(card.pixel(at)), QColor(Qt::green));
    }
}

void TestThumbnailCache::null_picture_stays_null()
{
    // A null picture must come back null, not as a blank square.
    QVERIFY(card_pixmap(QPixmap()).isNull());
    QVERIFY(card_image(QImage()).isNull());
}

QTEST_MAIN(TestThumbnailCache)
#include "test_thumbnail_cache.moc"
