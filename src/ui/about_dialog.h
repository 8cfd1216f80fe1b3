// The about box (dialog 100): the panel's name and version (the build's, as --version prints
// it) and the identity of the connected device.
#pragma once

#include <QDialog>
#include <QString>

namespace qz3::ui {

// The five device texts the about box shows, already converted to UTF-8. Empty when no device
// has been identified since the engine was last reset.
struct AboutTexts {
  QString name;
  QString model;
  QString firmwareVersion;
  QString hardwareVersion;
  QString serialNumber;
  // ctl::about::kUpdateService: a line on the online updates (empty when there is nothing to say).
  QString updateService;
};

class CAboutDlg final : public QDialog {
  Q_OBJECT
 public:
  explicit CAboutDlg(const AboutTexts& texts, QWidget* parent = nullptr);

  // The value label of the given id (ctl::about: name, model, firmware and hardware version,
  // serial number, the update service).
  QString ValueText(int id) const;
  // The line with the panel's name and version.
  QString VersionText() const;
};

}  // namespace qz3::ui
