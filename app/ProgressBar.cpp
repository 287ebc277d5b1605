/*
 * Draws the bar by hand: the whole widget is filled with the background colour, then a fill rises
 * from the bottom in proportion to the value, and each value change requests a repaint.
 */
#include "app/ProgressBar.h"

#include <QPainter>
#include <cmath>

namespace app {

TProgressBar::TProgressBar(const QColor& fill, const QColor& background, QWidget* parent)
    : QProgressBar(parent), FFill(fill), FBackground(background) {
  setOrientation(Qt::Vertical);
  setTextVisible(false);
  // qOverload<> selects the argument-less update(), so each valueChanged schedules one repaint of
  // the whole bar.
  connect(this, &QProgressBar::valueChanged, this, qOverload<>(&QWidget::update));
}

void TProgressBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), FBackground);
  const double range = static_cast<double>(maximum()) - minimum();
  // A zero or negative range draws only the background and avoids a division by zero.
  if (range <= 0) return;
  // With height 148, range 0..100 and value 50, this is lround(148 * 0.5) = 74 rows, filled from y
  // 74 down to the bottom.
  const int rows = static_cast<int>(std::lround(height() * ((value() - minimum()) / range)));
  painter.fillRect(QRect(0, height() - rows, width(), rows), FFill);
}

}  // namespace app
