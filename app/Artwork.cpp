/*
 * Draws the window's pictures and the 16-pixel button icons with QPainter at run time; each
 * function owns its painter and returns its pixmap by value. The logo, exit, settings and button
 * pictures start from the transparent pixmap made below, so only their shapes cover it. The header
 * gradient covers every pixel, so it skips that step. Shapes sit at fixed pixel insets from the
 * edges, not at fractions of the size.
 */
#include "app/Artwork.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace app {

namespace {

// A new QPixmap's pixels are undefined, so it is filled transparent before anything is drawn on
// it.
QPixmap Blank(QSize size) {
  QPixmap pixmap(size);
  pixmap.fill(Qt::transparent);
  return pixmap;
}

void Antialias(QPainter& painter) { painter.setRenderHint(QPainter::Antialiasing); }

}  // namespace

QPixmap HeaderPicture(QSize size) {
  QPixmap pixmap(size);
  QPainter painter(&pixmap);
  QLinearGradient band(0, 0, size.width(), size.height());
  band.setColorAt(0.0, QColor(0x1F, 0x4E, 0x8C));
  band.setColorAt(1.0, QColor(0x4C, 0x8F, 0xD6));
  painter.fillRect(pixmap.rect(), band);
  // A soft highlight line where the strip meets the window.
  painter.setPen(QColor(255, 255, 255, 90));
  // The last row is height - 1, so the line lies inside the pixmap: at a height of 60 it is row
  // 59.
  painter.drawLine(0, size.height() - 1, size.width(), size.height() - 1);
  return pixmap;
}

QPixmap LogoPicture(QSize size) {
  QPixmap pixmap = Blank(size);
  QPainter painter(&pixmap);
  Antialias(painter);
  const QRectF film(6, 2, size.width() - 12, size.height() - 4);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(0x20, 0x20, 0x20));
  painter.drawRoundedRect(film, 3, 3);
  // Sprocket holes along both edges of the strip.
  painter.setBrush(Qt::white);
  // Each hole is 3 wide and they repeat every 6 pixels while a whole hole still fits: a strip from
  // 6 to 42 gets holes at 9, 15, 21, 27 and 33 on each edge.
  for (qreal x = film.left() + 3; x + 3 < film.right(); x += 6) {
    painter.drawRect(QRectF(x, film.top() + 2, 3, 3));
    painter.drawRect(QRectF(x, film.bottom() - 5, 3, 3));
  }
  QPainterPath play;
  // A right-pointing triangle 13 wide and 14 high, centred on the strip.
  const QPointF c = film.center();
  play.moveTo(c.x() - 5, c.y() - 7);
  play.lineTo(c.x() + 8, c.y());
  play.lineTo(c.x() - 5, c.y() + 7);
  play.closeSubpath();
  painter.setBrush(QColor(0xFF, 0xB3, 0x2E));
  painter.drawPath(play);
  return pixmap;
}

QPixmap ExitPicture(QSize size) {
  QPixmap pixmap = Blank(size);
  QPainter painter(&pixmap);
  Antialias(painter);
  const QRectF ring = QRectF(pixmap.rect()).adjusted(6, 6, -6, -6);
  painter.setPen(QPen(Qt::white, 2.5));
  painter.setBrush(QColor(255, 255, 255, 40));
  painter.drawEllipse(ring);
  // The cross sits 9 pixels inside the ring: at 48x48 the ring is (6, 6, 36, 36) and the cross
  // spans (15, 15) to (33, 33).
  const QRectF cross = ring.adjusted(9, 9, -9, -9);
  painter.setPen(QPen(Qt::white, 2.5, Qt::SolidLine, Qt::RoundCap));
  painter.drawLine(cross.topLeft(), cross.bottomRight());
  painter.drawLine(cross.topRight(), cross.bottomLeft());
  return pixmap;
}

QPixmap SettingsPicture(QSize size) {
  // The exit picture's ring around three sliders, so the two read as a pair.
  QPixmap pixmap = Blank(size);
  QPainter painter(&pixmap);
  Antialias(painter);
  const QRectF ring = QRectF(pixmap.rect()).adjusted(6, 6, -6, -6);
  painter.setPen(QPen(Qt::white, 2.5));
  painter.setBrush(QColor(255, 255, 255, 40));
  painter.drawEllipse(ring);
  const QRectF inner = ring.adjusted(8, 9, -8, -9);
  const qreal knobs[] = {0.3, 0.7, 0.45};
  for (int i = 0; i < 3; ++i) {
    // The rails sit at the inner box's top, middle and bottom: at 48x48 the box is (14, 15, 20,
    // 18), so y is 15, 24 and 33.
    const qreal y = inner.top() + inner.height() * i / 2;
    painter.setPen(QPen(Qt::white, 1.5, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(inner.left(), y), QPointF(inner.right(), y));
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawEllipse(QPointF(inner.left() + inner.width() * knobs[i], y), 2.5, 2.5);
  }
  return pixmap;
}

QIcon ButtonImage(TButtonImage image) {
  QPixmap pixmap = Blank(QSize(16, 16));
  QPainter painter(&pixmap);
  Antialias(painter);
  // There is no default case, so a value other than the four listed yields a transparent icon.
  switch (image) {
    case biStart: {
      QPainterPath play;
      play.moveTo(4, 2);
      play.lineTo(14, 8);
      play.lineTo(4, 14);
      play.closeSubpath();
      painter.fillPath(play, QColor(0x3C, 0xB3, 0x4A));
      break;
    }
    case biPictures:
      painter.setPen(QPen(QColor(0x3C, 0xB3, 0x4A), 3, Qt::SolidLine, Qt::RoundCap));
      painter.drawLine(8, 3, 8, 13);
      painter.drawLine(3, 8, 13, 8);
      break;
    case biAudio:
      painter.setPen(QPen(QColor(0x4C, 0x8F, 0xD6), 2));
      painter.drawLine(QPointF(10, 2), QPointF(10, 11));
      painter.drawLine(QPointF(10, 2), QPointF(14, 4));
      painter.setPen(Qt::NoPen);
      painter.setBrush(QColor(0x4C, 0x8F, 0xD6));
      painter.drawEllipse(QPointF(7.5, 12), 3, 2.5);
      break;
    case biClear:
      painter.setPen(QPen(QColor(0xD9, 0x4A, 0x3D), 2.5, Qt::SolidLine, Qt::RoundCap));
      painter.drawLine(4, 4, 12, 12);
      painter.drawLine(12, 4, 4, 12);
      break;
  }
  return QIcon(pixmap);
}

}  // namespace app
