// A horizontal slider that takes no keyboard focus, shows its hint when the
// mouse rests on it and its position in a tooltip above the thumb while it
// is dragged.
#pragma once

#include <QSlider>
#include <QString>

namespace steadify {

class PositionSlider : public QSlider {
 public:
  PositionSlider(int minimum, int maximum, int position, const QString& hint, QWidget* parent);

  // The screen point the position tooltip is shown at: centred above the
  // thumb (in global coordinates).
  QPoint PositionTipPoint() const;

 private:
  void ShowPosition();
};

}  // namespace steadify
