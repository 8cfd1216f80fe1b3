#include "ui/panel_icon.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace qz3::ui {
namespace {

// Draws the icon in a 256 x 256 design space, as the SVG does.
QPixmap Render(int size) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.scale(size / 256.0, size / 256.0);

  QLinearGradient tile(0, 8, 0, 248);
  tile.setColorAt(0, QColor(0x2f, 0x6f, 0xd6));
  tile.setColorAt(1, QColor(0x17, 0x3d, 0x8a));
  p.setPen(Qt::NoPen);
  p.setBrush(tile);
  p.drawRoundedRect(QRectF(8, 8, 240, 240), 48, 48);

  QLinearGradient head(92, 0, 164, 0);
  head.setColorAt(0, QColor(0xc9, 0xd2, 0xde));
  head.setColorAt(0.5, Qt::white);
  head.setColorAt(1, QColor(0xaa, 0xb5, 0xc4));
  p.setPen(QPen(QColor(0x0d, 0x24, 0x56), 6));
  p.setBrush(head);
  p.drawRoundedRect(QRectF(92, 34, 72, 112), 36, 36);

  p.setPen(QPen(QColor(0x7d, 0x8a, 0xa0), 5, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QLineF(104, 70, 152, 70));
  p.drawLine(QLineF(100, 90, 156, 90));
  p.drawLine(QLineF(100, 110, 156, 110));

  QPen white(Qt::white, 12, Qt::SolidLine, Qt::RoundCap);
  p.setPen(white);
  p.setBrush(Qt::NoBrush);
  QPainterPath cradle;
  cradle.moveTo(68, 112);
  cradle.lineTo(68, 120);
  cradle.arcTo(QRectF(68, 60, 120, 120), 180, 180);
  cradle.lineTo(188, 112);
  p.drawPath(cradle);
  white.setCapStyle(Qt::FlatCap);
  p.setPen(white);
  p.drawLine(QLineF(128, 180, 128, 210));
  white.setCapStyle(Qt::RoundCap);
  p.setPen(white);
  p.drawLine(QLineF(92, 214, 164, 214));
  return pixmap;
}

}  // namespace

QIcon PanelIcon() {
  // Drawn once (a few milliseconds of the start): the application, the window, the tray and
  // the about box share it. Never destroyed, since pixmaps must not outlive the application.
  static const QIcon* const icon = [] {
    auto* drawn = new QIcon;
    for (const int size : {16, 24, 32, 48, 64, 128, 256}) drawn->addPixmap(Render(size));
    return drawn;
  }();
  return *icon;
}

}  // namespace qz3::ui
