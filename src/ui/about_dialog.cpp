#include "ui/about_dialog.h"

#include <QLabel>
#include <QPushButton>

#include "model/control_ids.h"
#include "qz3/version.h"
#include "ui/dialog_template.h"
#include "ui/panel_icon.h"
#include "ui/panel_language.h"
#include "ui/panel_resource.h"

namespace qz3::ui {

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
