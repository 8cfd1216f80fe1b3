// The control panel window: owns the runtime (and through it the transport and the engine) and
// the panel's model (the record copies and the controls' values and rules), shows what the model
// holds and hands the user's changes to it.
#pragma once

#include <QDialog>
#include <QHash>
#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/panel_model.h"
#include "presets/preset_file.h"
#include "presets/preset_store.h"
#include "protocol/mfi.h"
#include "protocol/records.h"
#include "runtime/device_monitor.h"
#include "runtime/runtime.h"
#include "session/preset_import.h"
#include "ui/qt_loop.h"
#include "update/firmware_check.h"
#include "update/firmware_offer.h"
#include "update/panel_check.h"
#include "update/update_settings.h"

class QAbstractButton;
class QAction;
class QButtonGroup;
class QLabel;
class QMenu;
class QSlider;
class QSystemTrayIcon;
class QTimer;
class QUrl;

namespace qz3::ui {

class Prompter;

struct PanelOptions {
  // The application name: the executable's base name. It names the tray tooltip.
  QString app_name = QStringLiteral("qz3-panel");
  // The device to open; empty for the first device found.
  std::string device_uri;
  // Where the debug trace goes; nullptr for none.
  protocol::TraceSink* trace = nullptr;
  // Message boxes and dialogs; nullptr for real ones.
  Prompter* prompter = nullptr;
  // Whether the desktop has a notification area; empty asks Qt.
  std::function<bool()> tray_available;
  // Follow device arrivals and removals.
  bool watch_devices = true;
  // The file whose presence says that udev runs (and so tells of devices plugged in later);
  // empty for udev's own control socket.
  std::string udev_control;
  // Where the update checks go; empty for DefaultUpdateSettings() (the service built in, or
  // the one QZ3_UPDATE_URL names).
  std::optional<update::UpdateSettings> update_settings;
  // Opens a link of the panel update notice in the browser; empty for
  // QDesktopServices::openUrl.
  std::function<void(const QUrl&)> open_url;
  // Shows a desktop notification of a category (kCategory*); empty for
  // org.freedesktop.Notifications on the session bus.
  std::function<void(const QString& summary, const QString& body, const QString& category)> notify;
};

class Cr8panelDlg final : public QDialog,
                          public protocol::EngineListener,
                          private runtime::RuntimeObserver,
                          private model::PanelObserver {
  Q_OBJECT
 public:
  explicit Cr8panelDlg(PanelOptions options, QWidget* parent = nullptr);
  ~Cr8panelDlg() override;

  // A control by its resource id (also its object name "c<id>"); nullptr for unknown ids.
  QWidget* control(int id) const { return controls_.value(id); }
  runtime::Runtime& runtime() { return runtime_; }
  QtLoop& loop() { return loop_; }
  QSystemTrayIcon* tray_icon() const { return tray_; }
  QAction* about_action() const { return about_action_; }
  QAction* close_action() const { return close_action_; }
  // The panel's values and rules; a change made through it shows on the window.
  model::PanelModel& model() { return model_; }
  QAction* show_action() const { return show_action_; }
  QAction* autostart_action() const { return autostart_action_; }
  // The presets the effect list shows, item for item.
  const presets::PresetTable& preset_table() const { return preset_table_; }

  // Disables the controls that need a device.
  void DisableDeviceControls();
  // Enables them again, except the delete button (only for a user preset) and noise reduction
  // (only with firmware that has it).
  void EnableDeviceControls();

  // Offer the control-side copy of one record to the device when it differs from what the
  // device was last known to hold.
  void ControlToSetting();
  void ControlToAdvanced();
  void ControlToTexiao();
  // Show the last-known copy of one record on the controls.
  void SettingToControls();
  void AdvancedToControls();
  void TexiaoToControls();

  // Engine notifications (code 9 also comes from the host-effect dialog) and message boxes.
  void OnEngineNotify(int code, int value) override;
  void OnEngineError(const Error& error) override;

  // The effect list: filled once at start-up with the built-in presets and para.bin's.
  void FillEffectList();
  // 保存, 删除 and 使用 of the effect list.
  void SavePreset();
  void DeletePreset();
  void ApplyPreset();
  // A left click on a quick preset button: the device switches to that quick preset.
  void SelectQuickPreset(size_t slot);
  // A right click on an enabled quick preset button: overwrite it with a preset of the list.
  void OpenQuickPresetReplace(size_t slot);
  // A click on a host-effect pad: choose the clip it plays.
  void AssignPad(size_t slot);

  // The preset list's changes once the user has answered its dialogs, whoever asks for them:
  // the window's buttons or a program on the session bus. Each changes the table and the
  // effect list together and rewrites para.bin; the rewrite's result is returned, and only the
  // buttons show a failure in a message box.
  //
  // para.bin has one writer while the panel runs, the panel; `qz3ctl --direct` may still
  // rewrite it. So before each change the panel looks whether the file is still the one it
  // last read or wrote, and if not, reads it again and the list shows it (true); a change is
  // never made on a stale list and never undoes another program's.
  bool FollowPresetFile();
  // 保存 with the name the user typed (GBK).
  presets::AddResult SaveNamedPreset(std::string_view gbk_name, size_t* index,
                                     presets::SaveResult* saved);
  // 删除 of user preset `index`, confirmed; false for a built-in preset or none.
  bool DeletePresetAt(size_t index, presets::SaveResult* saved);
  // The good records of a para.bin-format file appended after the user presets.
  session::ImportReport ImportPresets(const presets::ParaFileContents& contents,
                                      presets::SaveResult* saved);
  // 使用 of preset `index`, chosen in the effect list first as the user chooses it.
  void ApplyPresetAt(size_t index);
  // 替换 in the quick preset dialog of `slot` with `entry` chosen; false when the engine
  // refuses it.
  bool ReplaceQuickPresetWith(size_t slot, const presets::PresetEntry& entry);

  // A click on the update button: the prompt, and on OK the firmware write.
  void OnUpdateButton();
  const update::FirmwareOffer& firmware_offer() const { return firmware_offer_; }
  // OK in the prompt of the package on offer; false when none is offered or a write runs.
  bool InstallOfferedFirmware();
  // A firmware write of `image` (1 to 98,304 bytes) as the update button starts one; false
  // when the engine refuses it. firmwareWritten or firmwareWriteFailed tells its end.
  bool BeginFirmwareWrite(std::span<const uint8_t> image);
  bool writing_firmware() const { return writing_firmware_; }
  // Asks the update service again about the connected device, unless a check of this
  // connection is still running; firmwareCheckFinished answers. False when no service is
  // configured.
  bool CheckFirmwareAgain();
  // The last answer of the firmware check on this connection.
  const update::FirmwareCheckResult& last_firmware_check() const { return last_check_; }

  void OpenAboutBox();
  // Hides the window to the tray, or minimises it where the desktop has no tray.
  void MinimizeToTray();
  // A click on the tray icon or the tray menu's "显示窗口": the window comes back and the icon
  // goes.
  void ShowFromTray();
  // Another start of the program asked for the window.
  void BringToFront();
  // The tray menu's "关闭": ends the program.
  void EndPanel();

 signals:
  // The device's records have been shown (the end of each parameter notification).
  void parametersShown();
  // The user ended the program.
  void ended();
  // The firmware package check of the current connection has answered; `offered` when its
  // package is now on the update button. A check stopped by a removal or a new connection
  // does not answer.
  void firmwareCheckFinished(bool offered);
  // The device confirmed the firmware it was given ("写入完成，更新成功").
  void firmwareWritten();
  // A firmware write ended without the device confirming it (refused, or not confirmed).
  void firmwareWriteFailed();
  // The panel update notice has been dealt with: nothing newer, a failure, or the prompt
  // answered.
  void panelCheckFinished();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  // RuntimeObserver.
  void OnDeviceConnected() override;
  void OnDeviceRemoved() override;
  // While another program owns the device, tries again until it is released.
  void OnDeviceOpenFailed(const Error& why) override;
  // Opens the device unless it is open.
  void ConnectOrWaitForOwner();
  // The status line and its tooltip: why no device is usable, in short and in full.
  void ShowWhyNoDevice(const Error& why);
  void SetStatus(const QString& text, const QString& hint);

  // PanelObserver.
  void OnPanelChanged(unsigned changes) override;
  void OnRefreshWanted() override;

  // Start-up.
  void WireControls();
  void SetSliderRanges();
  bool TrayAvailable() const;
  // The tray icon, its menu and its activation (panel_tray.cpp).
  void SetUpTray();
  // The tooltip: the application name, the device status and the battery when known.
  void UpdateTrayToolTip();
  // A desktop notification, only while the window is hidden.
  void NotifyWhileHidden(const QString& summary, const QString& body, const char* category);
  void OnAutostartToggled(bool enabled);

  // Shows what the model holds on the widgets; without a device's values, a blank panel.
  void ShowModel(unsigned changes);
  // The button of the device's active quick preset is shown checked, the others not.
  void ShowActiveQuickPreset();
  void ShowPadCaptions();

  // User actions.
  void OnSwitchClicked(int id);
  void WirePresetControls();
  void WirePads();
  void OnEffectListSelection();
  void InsertPresetItem(size_t index);
  presets::SaveResult WritePresetFile();
  void ShowSaveFailure(const presets::SaveResult& result);
  // Right clicks in the window: true when `event` is consumed.
  bool FilterRightClick(QWidget* target, QEvent* event);

  // Notification reactions.
  void OnIdentified();
  void OnParams();
  void OnOutput(int value);
  void ShowPresetNames();
  void SetProgressText(const QString& text);

  // Online updates.
  void StartFirmwareCheck();
  void OnFirmwareCheckResult(uint64_t connection, update::FirmwareCheckResult result);
  // The device connection changed: the running check is stopped and its package dropped.
  void ForgetFirmwarePackage();
  void ShowUpdateButton();
  void BeginFirmwareUpdate();
  // Follows a write under way; once the engine has left the flashing steps without the device
  // confirming the write, gives the panel back as it was before the write.
  void WatchFirmwareWrite();
  void StartPanelCheck();
  void OnPanelCheckResult(const update::PanelCheckResult& result);

  template <class T>
  T* as(int id) const {
    return static_cast<T*>(controls_.value(id));
  }
  QLabel* label(int id) const;
  QSlider* slider(int id) const;

  PanelOptions options_;
  std::unique_ptr<Prompter> own_prompter_;
  Prompter* prompter_ = nullptr;
  QHash<int, QWidget*> controls_;
  QHash<int, QButtonGroup*> radio_groups_;
  QHash<int, int> radio_group_of_;

  presets::PresetTable preset_table_;
  // para.bin as the panel last read or wrote it.
  presets::FileStamp para_stamp_;

  QSystemTrayIcon* tray_ = nullptr;
  QMenu* tray_menu_ = nullptr;
  QAction* about_action_ = nullptr;
  QAction* close_action_ = nullptr;
  QAction* show_action_ = nullptr;
  QAction* autostart_action_ = nullptr;
  bool ending_ = false;
  // Hidden to the tray by MinimizeToTray, until the window is brought back; never set before the
  // window was first shown or hidden.
  bool in_tray_ = false;

  // Declared last but one: the runtime's reader posts into the loop, so the loop outlives it.
  QtLoop loop_;
  runtime::Runtime runtime_;
  std::unique_ptr<runtime::DeviceMonitor> device_monitor_;
  QTimer* owner_wait_ = nullptr;
  // The model talks to the runtime's engine.
  model::MfiPanelEngine model_engine_;
  model::PanelModel model_;

  // The package of the current connection and the update button's state.
  update::FirmwareOffer firmware_offer_;
  // The last check's answer, without its package (the offer holds it).
  update::FirmwareCheckResult last_check_;
  // A check of this connection has started and not answered yet.
  bool firmware_check_waiting_ = false;
  // A firmware write under way: the device controls that were enabled when it started, and
  // whether the device has confirmed it.
  bool writing_firmware_ = false;
  bool write_confirmed_ = false;
  std::vector<bool> enabled_before_write_;
  QTimer* write_watch_ = nullptr;
  // The update checks' worker threads; the destructor ends them before anything else goes.
  std::unique_ptr<update::FirmwareCheck> firmware_check_;
  std::unique_ptr<update::PanelCheck> panel_check_;
};

}  // namespace qz3::ui
