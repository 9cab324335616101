#include "ui/thumbnail_cache.h"

#include <algorithm>

namespace vorn
{
namespace
{
QRect centred_square(const QSize &size)
{
    const int side = std::min(size.width(), size.height());
    return {(size.width() - side) / 2, (size.height() - side) / 2, side, side};
}
} // namespace

QPixmap card_pixmap(const QPixmap &source)
{
    if (source.isNull())
        return source;
    // Cropping comes first, so scaling to a square does not distort the picture. Smaller pictures
    // are enlarged.
    return source.copy(centred_square(source.size()))
        .scaled(CARD_PICTURE_SIZE, CARD_PICTURE_SIZE, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

QImage card_image(const QImage &source)
{
    if (source.isNull())
        return source;
    return source.copy(centred_square(source.size()))
        .scaled(CARD_PICTURE_SIZE, CARD_PICTURE_SIZE, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}
} // namespace vorn
