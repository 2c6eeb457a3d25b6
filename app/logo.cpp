/*
 * Draws the logo in fractions of a target area, so one routine serves each size. PaintLogo lays
 * its layers from back to front: background, corner brackets, shaky line, steady line, then the
 * dot. LogoImage runs it on a transparent image, and LogoIcon repeats that for each side length.
 * LogoIcon goes through QPixmap, so unlike LogoImage it needs a running QGuiApplication.
 */
#include "logo.h"

#include <QColor>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QPixmap>
#include <QPointF>

#include <cmath>

namespace steadify {

namespace {

// The design lives in a unit square; `at` maps it onto the area.
struct UnitMap {
  QRectF area;
  QPointF at(double x, double y) const { return {area.left() + x * area.width(), area.top() + y * area.height()}; }
  // Stroke widths and radii come from the shorter side, so on a non-square area they keep an even
  // thickness while positions stretch.
  double scale() const { return std::min(area.width(), area.height()); }
};

QPainterPath PathOf(const UnitMap& map, double (*y_of)(double), int samples) {
  QPainterPath path;
  for (int i = 0; i <= samples; ++i) {
    // x runs from 0.14 to 0.86 with both ends included: 96 samples give 97 points, 0.0075 apart.
    // `samples` must be above zero, as it is the divisor.
    const double x = 0.14 + 0.72 * i / samples;
    const QPointF p = map.at(x, y_of(x));
    if (i == 0) {
      path.moveTo(p);
    } else {
      path.lineTo(p);
    }
  }
  return path;
}

// Shares its slow wave with SteadyY and adds a faster one; change the slow term in both, or the
// two lines drift apart.
double ShakyY(double x) { return 0.56 + 0.09 * std::sin(x * 9.0) + 0.08 * std::sin(x * 37.0 + 1.0); }
double SteadyY(double x) { return 0.56 + 0.09 * std::sin(x * 9.0); }

}  // namespace

void PaintLogo(QPainter& painter, const QRectF& area) {
  const UnitMap map{area};
  const double s = map.scale();
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);

  QLinearGradient sky(map.at(0, 0), map.at(0, 1));
  sky.setColorAt(0.0, QColor(0x1c, 0x9a, 0xd6));
  sky.setColorAt(1.0, QColor(0x0d, 0x4f, 0x7c));
  painter.setPen(Qt::NoPen);
  painter.setBrush(sky);
  painter.drawRoundedRect(area.adjusted(s * 0.02, s * 0.02, -s * 0.02, -s * 0.02), s * 0.16, s * 0.16);

  // Viewfinder corners.
  QPen corner(QColor(255, 255, 255, 230), s * 0.045, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  painter.setPen(corner);
  painter.setBrush(Qt::NoBrush);
  const double in = 0.15;
  const double len = 0.17;
  for (double cx : {in, 1.0 - in}) {
    for (double cy : {in, 1.0 - in}) {
      // The arms point inwards: at cx = 0.85 dx is -0.17, so the arm ends at 0.68.
      const double dx = cx < 0.5 ? len : -len;
      const double dy = cy < 0.5 ? len : -len;
      QPainterPath bracket;
      bracket.moveTo(map.at(cx + dx, cy));
      bracket.lineTo(map.at(cx, cy));
      bracket.lineTo(map.at(cx, cy + dy));
      painter.drawPath(bracket);
    }
  }

  painter.setPen(QPen(QColor(255, 255, 255, 110), s * 0.03, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.drawPath(PathOf(map, ShakyY, 96));
  painter.setPen(QPen(QColor(0xff, 0xb0, 0x20), s * 0.07, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.drawPath(PathOf(map, SteadyY, 96));

  // The lens: a dot riding the steady path.
  const QPointF lens = map.at(0.5, SteadyY(0.5));
  painter.setPen(QPen(QColor(0x0d, 0x4f, 0x7c), s * 0.03));
  painter.setBrush(Qt::white);
  painter.drawEllipse(lens, s * 0.075, s * 0.075);
  painter.restore();
}

QImage LogoImage(QSize size) {
  QImage image(size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  PaintLogo(painter, QRectF(0, 0, size.width(), size.height()));
  painter.end();
  return image;
}

QIcon LogoIcon() {
  QIcon icon;
  for (int side : {16, 24, 32, 48, 64, 128, 256}) icon.addPixmap(QPixmap::fromImage(LogoImage(QSize(side, side))));
  return icon;
}

}  // namespace steadify
