#pragma once
// The window's thin vertical progress bar: filled from the bottom in
// proportion to its value, to the nearest row, and repainted at every
// change. Qt's own bar skips repaints it judges too small to see (under
// one style chunk): on a bar 148 rows high it stood still for 7 % at a time.
//
// Main thread only, as every widget.
#include <QColor>
#include <QProgressBar>

namespace app {

class TProgressBar : public QProgressBar {
 public:
  TProgressBar(const QColor& fill, const QColor& background, QWidget* parent);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor FFill;
  QColor FBackground;
};

}  // namespace app
