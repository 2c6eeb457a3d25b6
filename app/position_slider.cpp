#include "position_slider.h"

#include <QRect>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QToolTip>

namespace steadify {

PositionSlider::PositionSlider(int minimum, int maximum, int position, const QString& hint, QWidget* parent)
    : QSlider(Qt::Horizontal, parent) {
  setRange(minimum, maximum);
  setValue(position);
  setSingleStep(1);
  setPageStep(1);
  setTickPosition(QSlider::TicksBelow);
  setTickInterval(1);
  setFocusPolicy(Qt::NoFocus);
  setToolTip(hint);
  connect(this, &QSlider::sliderPressed, this, [this] { ShowPosition(); });
  connect(this, &QSlider::sliderMoved, this, [this] { ShowPosition(); });
  connect(this, &QSlider::sliderReleased, this, [] { QToolTip::hideText(); });
}

QPoint PositionSlider::PositionTipPoint() const {
  QStyleOptionSlider option;
  initStyleOption(&option);
  const QRect thumb = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
  // QToolTip places its top-left corner near the point; start a line above
  // the thumb so the tip sits over it rather than on it.
  const int line = fontMetrics().height() + 8;
  const int half_text = fontMetrics().horizontalAdvance(QString::number(sliderPosition())) / 2;
  return mapToGlobal(QPoint(thumb.center().x() - half_text,
                            thumb.top() - 2 * line));
}

void PositionSlider::ShowPosition() {
  // While dragging the slider's value trails the thumb; sliderPosition is
  // where the thumb is.
  QToolTip::showText(PositionTipPoint(), QString::number(sliderPosition()), this);
}

}  // namespace steadify
