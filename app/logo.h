// The program's logo: drawn here, so no image file is shipped or licensed.
// A viewfinder over a jittery camera path and the smooth path made from it.
#pragma once

#include <QIcon>
#include <QImage>
#include <QRectF>
#include <QSize>

class QPainter;

namespace steadify {

// Paints the logo stretched over `area`.
void PaintLogo(QPainter& painter, const QRectF& area);

// The logo on a transparent image of `size`. Needs no QGuiApplication.
QImage LogoImage(QSize size);

// The logo at the usual icon sizes.
QIcon LogoIcon();

}  // namespace steadify
