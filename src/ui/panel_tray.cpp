// The tray: its icon and menu, the click that brings the window back, the tooltip with the
// device's status, the autostart entry, and the desktop notifications shown while the window
// is hidden.
#include <QAction>
#include <QCoreApplication>
#include <QLabel>
#include <QMenu>
#include <QSystemTrayIcon>
#include <cstdio>

#include "text/gbk.h"
#include "text/translatable.h"
#include "ui/autostart.h"
#include "ui/desktop_notifier.h"
#include "ui/panel_language.h"
#include "ui/panel_resource.h"
#include "ui/panel_window.h"

namespace qz3::ui {
namespace {

constexpr const char* kShowItem = QZ3_TR("显示窗口");
constexpr const char* kAutostartItem = QZ3_TR("开机自动启动");
constexpr const char* kBatteryPrefix = QZ3_TR("电量：");
constexpr const char* kFirmwareOffered = QZ3_TR("有新的固件版本");
// The tray tooltip holds at most 127 characters.
constexpr int kTooltipMax = 127;

}  // namespace

void Cr8panelDlg::SetUpTray() {
  tray_ = new QSystemTrayIcon(this);
  show_action_ = new QAction(Shown("qz3::ui", kShowItem), this);
  connect(show_action_, &QAction::triggered, this, &Cr8panelDlg::ShowFromTray);
  autostart_action_ = new QAction(Shown("qz3::ui", kAutostartItem), this);
  autostart_action_->setCheckable(true);
  autostart_action_->setChecked(AutostartEnabled());
  connect(autostart_action_, &QAction::triggered, this, &Cr8panelDlg::OnAutostartToggled);

  tray_menu_ = new QMenu(this);
  tray_menu_->addAction(show_action_);
  tray_menu_->addAction(about_action_);
  tray_menu_->addSeparator();
  tray_menu_->addAction(autostart_action_);
  tray_menu_->addSeparator();
  tray_menu_->addAction(close_action_);
  // The entry may have been removed by hand since.
  connect(tray_menu_, &QMenu::aboutToShow, this,
          [this] { autostart_action_->setChecked(AutostartEnabled()); });
  tray_->setContextMenu(tray_menu_);

  connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
    // StatusNotifierItem trays (KDE, GNOME's AppIndicator, waybar, most Wayland bars) report
    // only a single click, so a single click restores the window as a double click does.
    if (r == QSystemTrayIcon::Trigger || r == QSystemTrayIcon::DoubleClick) ShowFromTray();
  });

  // A firmware update offered while the window is in the tray.
  connect(this, &Cr8panelDlg::firmwareCheckFinished, this, [this](bool offered) {
    if (!offered) return;
    const update::FirmwarePackage* package = session_.firmware_offer().package();
    NotifyWhileHidden(
        Shown("qz3::ui", kFirmwareOffered),
        package ? QString::fromStdString(text::GbkToUtf8(package->newVersion)) : QString(),
        kCategoryFirmwareOffered);
  });
}

void Cr8panelDlg::ShowFromTray() {
  in_tray_ = false;
  showNormal();
  raise();
  activateWindow();
  tray_->hide();
}

void Cr8panelDlg::UpdateTrayToolTip() {
  QString tip = Shown("qz3::ui", kProductName);
  const QString status = label(ctl::kStatus)->text();
  if (!status.isEmpty()) tip += u'\n' + status;
  const QString battery = label(ctl::kBattery)->text();
  if (!battery.isEmpty()) tip += u'\n' + Shown("qz3::ui", kBatteryPrefix) + battery;
  tray_->setToolTip(tip.left(kTooltipMax));
}

void Cr8panelDlg::NotifyWhileHidden(const QString& summary, const QString& body,
                                    const char* category) {
  // Only while the window is in the tray: nothing while it is on screen, while it is going, or
  // before it was first hidden there (the start-up connection is no news).
  if (!in_tray_ || isVisible() || ending_) return;
  if (options_.notify) {
    options_.notify(summary, body, QString(QLatin1String(category)));
    return;
  }
  DesktopNotifier().Notify(summary, body, QString(QLatin1String(category)));
}

void Cr8panelDlg::OnAutostartToggled(bool enabled) {
  if (!SetAutostart(enabled, QCoreApplication::applicationFilePath())) {
    std::fprintf(stderr, "qz3-panel: cannot %s %s\n", enabled ? "write" : "remove",
                 AutostartEntryPath().toLocal8Bit().constData());
  }
  autostart_action_->setChecked(AutostartEnabled());
}

}  // namespace qz3::ui
