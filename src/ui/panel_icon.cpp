#include "ui/panel_icon.h"

#include <QHash>
#include <QIconEngine>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <algorithm>
#include <cmath>

namespace qz3::ui {
namespace {

// Draws the icon into `rect`, from a 256 x 256 design space, as the SVG does.
void Draw(QPainter& p, const QRectF& rect) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.translate(rect.topLeft());
  p.scale(rect.width() / 256.0, rect.height() / 256.0);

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
  p.restore();
}

// The sizes a window system may ask for all at once (an X11 window's icon property).
constexpr int kSizes[] = {16, 24, 32, 48, 64, 128, 256};

// Draws each size when it is first asked for: nothing is drawn at start-up, and a desktop that
// shows no window icons (Wayland) or no tray never has it drawn.
class DrawnIconEngine final : public QIconEngine {
 public:
  void paint(QPainter* painter, const QRect& rect, QIcon::Mode /*mode*/,
             QIcon::State /*state*/) override {
    const int side = std::min(rect.width(), rect.height());
    Draw(*painter, QRectF(rect.x() + (rect.width() - side) / 2.0,
                          rect.y() + (rect.height() - side) / 2.0, side, side));
  }
  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    return scaledPixmap(size, mode, state, 1.0);
  }
  QPixmap scaledPixmap(const QSize& size, QIcon::Mode /*mode*/, QIcon::State /*state*/,
                       qreal scale) override {
    const int side = static_cast<int>(std::lround(std::min(size.width(), size.height()) * scale));
    if (side <= 0) return {};
    auto drawn = drawn_.constFind(side);
    if (drawn == drawn_.constEnd()) {
      QPixmap pixmap(side, side);
      pixmap.fill(Qt::transparent);
      QPainter painter(&pixmap);
      Draw(painter, QRectF(0, 0, side, side));
      painter.end();
      drawn = drawn_.insert(side, pixmap);
    }
    QPixmap pixmap = *drawn;
    pixmap.setDevicePixelRatio(scale);
    return pixmap;
  }
  QSize actualSize(const QSize& size, QIcon::Mode /*mode*/, QIcon::State /*state*/) override {
    const int side = std::min(size.width(), size.height());
    return {side, side};
  }
  QList<QSize> availableSizes(QIcon::Mode /*mode*/, QIcon::State /*state*/) override {
    QList<QSize> sizes;
    for (const int side : kSizes) sizes.append(QSize(side, side));
    return sizes;
  }
  QString key() const override { return QStringLiteral("qz3-panel-drawn"); }
  QIconEngine* clone() const override { return new DrawnIconEngine(*this); }

 private:
  QHash<int, QPixmap> drawn_;
};

}  // namespace

QIcon PanelIcon() {
  // One engine for the application, the window, the tray and the about box, each size drawn
  // once. Never destroyed, since pixmaps must not outlive the application.
  static const QIcon* const icon = new QIcon(new DrawnIconEngine);
  return *icon;
}

}  // namespace qz3::ui
