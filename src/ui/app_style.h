#pragma once

#include <QProxyStyle>

namespace vorn
{
// The platform's own style (or the one asked for with -style), wrapped so that the extension arrows of
// menu bars and tool bars are read from their image files when first drawn, not when the bar is built.
// Qt's styles hand them out as icons made from PNG files, and an image file that Qt opens without a
// format makes it load every image format plugin (and libjpeg with them) to ask which one reads it:
// some 4 ms on the way to the window's first paint for an arrow that shows only when the menus do not
// fit. Everything else is the wrapped style's.
class AppStyle final : public QProxyStyle
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AppStyle)

public:
    // Takes ownership of `base`.
    explicit AppStyle(QStyle *base);

    QIcon standardIcon(StandardPixmap which, const QStyleOption *option = nullptr,
                       const QWidget *widget = nullptr) const override;
};

// Makes the application's style an AppStyle around the one Qt chose; call once the QApplication exists.
void install_app_style();
} // namespace vorn
