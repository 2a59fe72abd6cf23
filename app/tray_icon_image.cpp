/*
 * Draws the program icon with QPainter onto a transparent pixmap, and KalVintMailIcon packs a 16-
 * and a 32-pixel drawing into one QIcon so the platform can pick the size it needs.
 */
#include "app/tray_icon_image.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace kvmail {
namespace {

// A blue envelope with a green tick badge: mail that has been taken care of.
QPixmap DrawIcon(int size) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  // Scaling by size / 16 lets every coordinate below be written for a 16 × 16 grid; at size 32
  // each unit covers two pixels.
  painter.scale(size / 16.0, size / 16.0);

  const QRectF body(0.5, 3.5, 15.0, 10.0);
  painter.setPen(QPen(QColor(0x12, 0x3f, 0x8a), 1.0));
  painter.setBrush(QColor(0x2f, 0x74, 0xd6));
  painter.drawRoundedRect(body, 1.5, 1.5);

  QPainterPath flap;
  flap.moveTo(1.5, 4.5);
  flap.lineTo(8.0, 9.5);
  flap.lineTo(14.5, 4.5);
  painter.setPen(QPen(Qt::white, 1.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(flap);

  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(0x3c, 0xb0, 0x43));
  // The badge overlaps the envelope's lower right corner and is drawn after it, so it sits on top.
  painter.drawEllipse(QRectF(9.5, 8.5, 6.0, 6.0));
  QPainterPath tick;
  tick.moveTo(10.9, 11.6);
  tick.lineTo(12.2, 12.9);
  tick.lineTo(14.2, 10.3);
  painter.setPen(QPen(Qt::white, 1.1, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.drawPath(tick);
  return pixmap;
}

}  // namespace

QIcon KalVintMailIcon() {
  QIcon icon;
  icon.addPixmap(DrawIcon(16));
  icon.addPixmap(DrawIcon(32));
  return icon;
}

}  // namespace kvmail
