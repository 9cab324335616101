#pragma once

#include "platform/picture_cache.h"

#include <QImage>
#include <QPixmap>

// Product pictures as the window shows them. Their disk cache and download are platform/picture_cache.h,
// their loading platform/picture_loader.h.
namespace vorn
{
// Side of a card picture, in pixels.
inline constexpr int CARD_PICTURE_SIZE = 180;

// The card form of a picture: the centred square of side min(width, height) scaled smoothly to
// CARD_PICTURE_SIZE on each side. A null picture stays null. card_image is the same for threads other
// than the interface thread, where QPixmap must not be used.
QPixmap card_pixmap(const QPixmap &source);
QImage card_image(const QImage &source);
} // namespace vorn
