#include "ui/about_dialog.h"

#include <QLabel>
#include <QPushButton>
#include <algorithm>
#include <utility>
#include <vector>

#include "model/control_ids.h"
#include "qz3/version.h"
#include "ui/dialog_template.h"
#include "ui/panel_icon.h"
#include "ui/panel_language.h"
#include "ui/panel_resource.h"

namespace qz3::ui {

namespace {

// The rows "Name:" to "Serial number:": each caption ends a space before the column of values,
// which starts where the widest caption leaves room, and each value gets the width of its text;
// the box widens when the values, the update service's line or the lines beside OK need it.
void LayOutValueRows(QDialog* dialog, const BuiltDialog& built) {
  const int row_ids[] = {ctl::about::kName, ctl::about::kModel, ctl::about::kFirmwareVersion,
                         ctl::about::kHardwareVersion, ctl::about::kSerialNumber};
  std::vector<std::pair<QLabel*, QLabel*>> rows;  // caption, value
  for (const int id : row_ids) {
    auto* value = static_cast<QLabel*>(built.controls.value(id));
    for (QLabel* caption : dialog->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly)) {
      if (caption != value && caption->y() == value->y() && caption->x() < value->x()) {
        rows.emplace_back(caption, value);
        break;
      }
    }
  }
  if (rows.empty()) return;
  const QFontMetrics fm = dialog->fontMetrics();
  const int gap = fm.horizontalAdvance(QLatin1Char(' '));
  int left = dialog->width();
  int column = 0;
  for (const auto& [caption, value] : rows) {
    left = std::min(left, caption->x());
    column = std::max(column, value->x());
  }
  for (const auto& [caption, value] : rows) {
    column = std::max(column, left + fm.horizontalAdvance(caption->text()) + 1 + gap);
  }
  int right = dialog->width();
  for (const auto& [caption, value] : rows) {
    const int width = fm.horizontalAdvance(caption->text()) + 1;
    caption->setGeometry(column - gap - width, caption->y(), width, caption->height());
    caption->setAlignment(Qt::AlignRight | Qt::AlignTop);
    const int value_width = std::max(value->width(), fm.horizontalAdvance(value->text()) + 1);
    value->setGeometry(column, value->y(), value_width, value->height());
    right = std::max(right, column + value_width + left);
  }
  // The line on the update service, below the rows, is as wide as its text.
  auto* note = static_cast<QLabel*>(built.controls.value(ctl::about::kUpdateService));
  note->resize(std::max(note->width(), fm.horizontalAdvance(note->text()) + 1), note->height());
  right = std::max(right, note->x() + note->width() + note->x());
  // OK stands right of the lines beside it (the panel's name and version, the device's kind),
  // two spaces clear of the longest, and keeps its margin to the right edge.
  QWidget* ok = built.controls.value(ctl::kOk);
  const int ok_margin = dialog->width() - ok->x() - ok->width();
  int ok_x = ok->x();
  for (QLabel* line : dialog->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly)) {
    if (line->x() >= ok->x() || line->y() > ok->geometry().bottom() ||
        line->geometry().bottom() < ok->y()) {
      continue;
    }
    ok_x = std::max(ok_x, line->x() + fm.horizontalAdvance(line->text()) + 1 + 2 * gap);
  }
  right = std::max(right, ok_x + ok->width() + ok_margin);
  ok->move(ok_x + std::max(0, right - (ok_x + ok->width() + ok_margin)), ok->y());
  if (right > dialog->width()) dialog->setFixedWidth(right);
}

}  // namespace

CAboutDlg::CAboutDlg(const AboutTexts& texts, QWidget* parent) : QDialog(parent) {
  setWindowTitle(Shown("qz3::ui", kAboutCaption));
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  setModal(true);
  const BuiltDialog built = BuildDialog(this, AboutControls(), kAboutWidth, kAboutHeight);
  DescribeControls(built, AboutControlTexts());

  if (auto* icon = findChild<QLabel*>(QStringLiteral("icon"))) {
    icon->setPixmap(PanelIcon().pixmap(icon->size()));
  }
  // The panel's version, the one --version prints.
  for (QLabel* label : findChildren<QLabel*>()) {
    if (!label->text().contains(QLatin1String("%1"))) continue;
    label->setText(label->text().arg(QLatin1String(kProjectVersion)));
    label->setObjectName(QStringLiteral("version"));
  }
  const std::pair<int, const QString*> values[] = {
      {ctl::about::kName, &texts.name},
      {ctl::about::kModel, &texts.model},
      {ctl::about::kFirmwareVersion, &texts.firmwareVersion},
      {ctl::about::kHardwareVersion, &texts.hardwareVersion},
      {ctl::about::kSerialNumber, &texts.serialNumber},
      {ctl::about::kUpdateService, &texts.updateService},
  };
  for (const auto& [id, text] : values) {
    static_cast<QLabel*>(built.controls.value(id))->setText(*text);
  }
  LayOutValueRows(this, built);
  connect(static_cast<QPushButton*>(built.controls.value(ctl::kOk)), &QPushButton::clicked, this,
          &QDialog::accept);
}

QString CAboutDlg::VersionText() const {
  const auto* label = findChild<QLabel*>(QStringLiteral("version"));
  return label ? label->text() : QString();
}

QString CAboutDlg::ValueText(int id) const {
  const auto* label = findChild<QLabel*>(ControlName(id));
  return label ? label->text() : QString();
}

}  // namespace qz3::ui
