// The control panel window: a view of the session core, which owns the device session (the
// runtime, the engine, the panel's model, presets, pads and firmware). The window shows what
// the core's model holds, turns the user's clicks into the core's operations, and keeps the
// Qt glue: the loop the core runs on, device arrivals, the tray and the dialogs.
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
#include "presets/preset_store.h"
#include "protocol/mfi.h"
#include "runtime/device_monitor.h"
#include "session/session.h"
#include "session/session_start.h"
#include "ui/qt_loop.h"
#include "update/panel_check.h"
#include "update/update_settings.h"

class QAbstractButton;
class QAction;
class QButtonGroup;
class QLabel;
class QMenu;
class QScrollArea;
class QSlider;
class QSystemTrayIcon;
class QTimer;
class QUrl;

namespace qz3::ui {

class Prompter;

struct PanelOptions {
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
  // How long a started session's firmware check waits at most for the window's first frame.
  int firmware_check_hold_ms = 3000;
  // A session whose device was opened before the window (SessionStart::Begin), made with this
  // trace and these update settings; the window takes it over once its controls are built,
  // and opens no device of its own. Null: the window makes its own session.
  std::shared_ptr<session::SessionStart> started;
};

class Cr8panelDlg final : public QDialog,
                          public protocol::EngineListener,
                          private session::SessionObserver {
  Q_OBJECT
 public:
  explicit Cr8panelDlg(PanelOptions options, QWidget* parent = nullptr);
  ~Cr8panelDlg() override;

  // A control by its resource id (also its object name "c<id>"); nullptr for unknown ids.
  QWidget* control(int id) const { return controls_.value(id); }
  // The page that carries the controls, and the scroll area that shows it in the window.
  QWidget* page() const { return page_; }
  QScrollArea* scroll_area() const { return scroll_; }
  // The device's values are on the controls.
  bool values_shown() const { return values_shown_; }
  // A frame that shows the page has been painted.
  bool first_frame_painted() const { return first_frame_painted_; }
  // The device session the window shows; the session service drives the same one.
  session::Session& session() { return session_; }
  const session::Session& session() const { return session_; }
  QtLoop& loop() { return loop_; }
  QSystemTrayIcon* tray_icon() const { return tray_; }
  QAction* about_action() const { return about_action_; }
  QAction* close_action() const { return close_action_; }
  QAction* show_action() const { return show_action_; }
  QAction* autostart_action() const { return autostart_action_; }
  // The presets the effect list shows, item for item.
  const presets::PresetTable& preset_table() const { return session_.presets().table(); }
  bool writing_firmware() const { return session_.writing_firmware(); }

  // The host-effect dialog's 试听 comes as the engine's code kRequestTryListen, with the list
  // index of the clip; the window shows an error as it shows the device's.
  void OnEngineNotify(int code, int value) override;
  void OnEngineError(const Error& error) override { OnDeviceError(error); }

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

  // A click on the update button: the prompt, and on OK the firmware write.
  void OnUpdateButton();
  // Asks the update service again about the connected device, unless a check of this
  // connection is still running; firmwareCheckFinished answers. False when no service is
  // configured.
  bool CheckFirmwareAgain();
  bool updates_configured() const;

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
  // The first frame that shows the page has been painted: the paint pass has ended.
  void firstFramePainted();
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
  // SessionObserver.
  void OnOpened() override;
  void OnRemoved() override;
  // While another program owns the device, tries again until it is released.
  void OnOpenFailed(const Error& why) override;
  void OnDeviceRecords(const protocol::SettingRecord& setting,
                       const protocol::AdvancedRecord& advanced,
                       const protocol::TexiaoRecord& texiao) override;
  void OnViewChanged(unsigned changes) override;
  void OnBattery(int millivolts) override;
  void OnPresetsChanged(session::PresetsChange what) override;
  void OnPresetDeleted(size_t index, const presets::DeleteOutcome& outcome) override;
  void OnPresetChosen(size_t index) override;
  void OnFirmwareChecked(bool offered) override;
  void OnWriteProgress(int percent, session::WriteStage stage) override;
  void OnWriteEnded(bool confirmed) override;
  void OnWriteFailed(session::WriteFailure why) override;
  void OnDeviceError(const Error& error) override;

  // Opens the device unless it is open.
  void ConnectOrWaitForOwner();
  // The firmware check held for the first frame may start.
  void ReleaseFirmwareCheck();
  // The status line and its tooltip: why no device is usable, in short and in full.
  void ShowWhyNoDevice(const Error& why);
  void SetStatus(const QString& text, const QString& hint);

  // Start-up.
  void WireControls();
  void SetSliderRanges();
  bool TrayAvailable() const;
  // The tray icon, its menu and its activation (panel_tray.cpp).
  void SetUpTray();
  // The tooltip: the product's name, the device status and the battery when known.
  void UpdateTrayToolTip();
  // A desktop notification, only while the window is hidden.
  void NotifyWhileHidden(const QString& summary, const QString& body, const char* category);
  void OnAutostartToggled(bool enabled);

  // Shows what the model holds on the widgets; without a device's values, a blank panel.
  void ShowModel(unsigned changes);
  // The button of the device's active quick preset is shown checked, the others not.
  void ShowActiveQuickPreset();
  void ShowPadCaptions();
  void ShowPresetNames();
  void SetProgressText(const QString& text);
  // While a firmware write runs, the status line says not to unplug the device.
  void ShowWriting();
  // A message box, opened once the caller has returned (see OnDeviceError).
  void InformLater(const QString& title, const QString& text);

  // User actions.
  void OnSwitchClicked(int id);
  void WirePresetControls();
  void WirePads();
  void OnEffectListSelection();
  // The effect list: the built-in presets and the user's, item for item the table.
  void FillEffectList();
  // The user presets' items follow the table after another program or a client changed it;
  // the selection stays where it was, or on the last item.
  void FollowPresetTable();
  void InsertPresetItem(size_t index);
  void ShowSaveFailure(const presets::SaveResult& result);
  // Right clicks in the window: true when `event` is consumed.
  bool FilterRightClick(QWidget* target, QEvent* event);

  // Online updates.
  void ShowUpdateButton();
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
  QWidget* page_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  QHash<int, QWidget*> controls_;
  QHash<int, QButtonGroup*> radio_groups_;
  QHash<int, int> radio_group_of_;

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
  // The effect list is being rebuilt by the window itself.
  bool following_table_ = false;
  // The status line says that a firmware write runs.
  bool writing_shown_ = false;
  // Why the last firmware write failed, until the next write or connection.
  std::optional<session::WriteFailure> write_failure_;

  // The session's reader posts into the loop, so the loop outlives it.
  QtLoop loop_;
  // The session the window shows: the one started before it, or its own.
  std::shared_ptr<session::SessionStart> started_;
  std::optional<session::Session> own_session_;
  session::Session& session_;
  // The device's values are on the controls (since the last parameter report, until a removal).
  bool values_shown_ = false;
  bool first_frame_seen_ = false;  // the page's first paint event has come
  bool first_frame_painted_ = false;
  std::unique_ptr<runtime::DeviceMonitor> device_monitor_;
  QTimer* owner_wait_ = nullptr;
  // Ends the firmware check's hold where no frame has been painted a while after the start.
  QTimer* check_hold_ = nullptr;
  // The panel update notice's worker thread; the destructor ends it before anything else goes.
  std::unique_ptr<update::PanelCheck> panel_check_;
};

}  // namespace qz3::ui
