// The panel's session service on D-Bus: while the panel runs it owns the device, and every
// other program (qz3ctl, scripts, status bars) reaches the device through this object. The
// interface is resources/dbus/org.qz3panel.Panel1.xml.
//
// The service talks to the window through PanelBackend only, so that it is tested with a
// stand-in and the window needs no D-Bus code. Calls arrive on the window's thread.
#pragma once

#include <QDBusArgument>
#include <QDBusContext>
#include <QDBusMessage>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <chrono>
#include <deque>
#include <optional>
#include <vector>

#include "model/panel_model.h"
#include "presets/preset_file.h"
#include "presets/preset_store.h"
#include "protocol/mfi.h"
#include "protocol/records.h"
#include "runtime/panel_bus.h"
#include "session/preset_import.h"
#include "update/firmware_check.h"

class QTimer;

namespace qz3::ui {

// How long a write waits for the device's acknowledgement.
inline constexpr std::chrono::milliseconds kServiceAnswerTimeout{5000};

struct PanelRecords {
  protocol::SettingRecord setting{};
  protocol::AdvancedRecord advanced{};
  protocol::TexiaoRecord texiao{};
};

// What the service needs of the window.
class PanelBackend {
 public:
  virtual ~PanelBackend() = default;
  virtual const protocol::mfi& engine() const = 0;
  // A device is open.
  virtual bool connected() const = 0;
  // The records as the window's controls hold them, the last change included: what the
  // device holds once it has acknowledged them.
  virtual PanelRecords control_records() const = 0;
  // A change from a client, taken as the user's own (the panel's model): each field's
  // control takes the value, and each record that changed is sent once. Nothing changes
  // when a value is refused.
  virtual model::SetFieldsResult SetFields(std::span<const model::FieldValue> changes) = 0;
  virtual void SetMix(bool on) = 0;
  virtual void SetCharge(bool on) = 0;
  virtual void TryListen(int clip) = 0;
  virtual void ShowWindow() = 0;

  // The preset list and its changes, as the effect list's buttons make them once the user
  // has answered their dialogs (the window's own para.bin rules included).
  virtual const presets::PresetTable& presets() = 0;
  virtual void ApplyPreset(size_t index) = 0;
  virtual presets::AddResult SavePreset(std::string_view gbk_name, size_t* index,
                                        presets::SaveResult* saved) = 0;
  virtual bool DeletePreset(size_t index, presets::SaveResult* saved) = 0;
  virtual session::ImportReport ImportPresets(const presets::ParaFileContents& contents,
                                              presets::SaveResult* saved) = 0;
  // A left click on a quick preset button, and 替换 in its right-click dialog.
  virtual void SelectQuickPreset(size_t slot) = 0;
  virtual bool ReplaceQuickPreset(size_t slot, const presets::PresetEntry& entry) = 0;
  // 替换 in a pad's dialog.
  virtual void AssignPad(size_t slot, int clip) = 0;

  // Firmware: a new check of the connected device (false when no update service is
  // configured), its last answer and the package on offer, OK in the update prompt, and a
  // write of a given image. The ends come through the service's FirmwareChecked and
  // FirmwareWriteEnded.
  virtual bool CheckFirmware() = 0;
  virtual const update::FirmwareCheckResult& last_firmware_check() const = 0;
  virtual const update::FirmwarePackage* offered_firmware() const = 0;
  virtual bool InstallFirmware() = 0;
  virtual bool WriteFirmware(std::span<const uint8_t> image) = 0;
};

using StringMap = QMap<QString, QString>;
using FieldMap = QMap<QString, int>;

// One entry of ListPresets: (name, built in, Setting record).
struct PresetItem {
  QString name;
  bool builtin = false;
  QByteArray setting;
};
// One record ImportPresets left out: (record number from 0, why).
struct SkippedItem {
  uint record = 0;
  QString reason;
};
// One pad of ListPads: (pad name, clip, clip caption).
struct PadItem {
  QString pad;
  int clip = 0;
  QString caption;
};
// The lists by the names the slots give them, so that QtDBus finds their types.
using PresetList = QList<PresetItem>;
using SkippedList = QList<SkippedItem>;
using PadList = QList<PadItem>;
QDBusArgument& operator<<(QDBusArgument& out, const PresetItem& item);
const QDBusArgument& operator>>(const QDBusArgument& in, PresetItem& item);
QDBusArgument& operator<<(QDBusArgument& out, const SkippedItem& item);
const QDBusArgument& operator>>(const QDBusArgument& in, SkippedItem& item);
QDBusArgument& operator<<(QDBusArgument& out, const PadItem& item);
const QDBusArgument& operator>>(const QDBusArgument& in, PadItem& item);

class PanelService final : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.qz3panel.Panel1")

 public:
  explicit PanelService(PanelBackend& backend, QObject* parent = nullptr);
  ~PanelService() override;

  // Exports the object on the session bus. The bus name is claimed by SingleInstance.
  bool Register(QString* error);

  // What the window saw; the backend passes it on.
  void DeviceConnected();
  void DeviceRemoved();
  void EngineNotified(int code, int value);
  void EngineError(std::string_view text);
  void FirmwareOffer(const QString& version);
  // The window's firmware check has answered.
  void FirmwareChecked();
  // A firmware write ended, confirmed by the device or not.
  void FirmwareWriteEnded(bool confirmed);

 public slots:
  Q_SCRIPTABLE bool IsConnected();
  Q_SCRIPTABLE StringMap GetInfo();
  Q_SCRIPTABLE QByteArray GetRecords(QByteArray& advanced, QByteArray& texiao);
  Q_SCRIPTABLE FieldMap GetFields();
  Q_SCRIPTABLE void SetFields(const FieldMap& fields);
  Q_SCRIPTABLE void SetMix(bool on);
  Q_SCRIPTABLE void SetCharge(bool on);
  Q_SCRIPTABLE void TryListen(int clip);
  Q_SCRIPTABLE QString GetBattery();
  Q_SCRIPTABLE void Show();

  Q_SCRIPTABLE PresetList ListPresets();
  Q_SCRIPTABLE void ApplyPreset(uint index, const QString& name);
  Q_SCRIPTABLE uint SavePreset(const QString& name);
  Q_SCRIPTABLE void DeletePreset(uint index, const QString& name);
  Q_SCRIPTABLE QByteArray ExportPresets();
  Q_SCRIPTABLE uint ImportPresets(const QByteArray& data, uint& first, SkippedList& skipped);
  Q_SCRIPTABLE QStringList ListQuickPresets(uint& active);
  Q_SCRIPTABLE void SelectQuickPreset(uint slot);
  Q_SCRIPTABLE void ReplaceQuickPreset(uint slot, uint index, const QString& name);
  Q_SCRIPTABLE PadList ListPads();
  Q_SCRIPTABLE void SetPad(uint slot, uint clip);
  Q_SCRIPTABLE QVariantMap CheckFirmware();
  Q_SCRIPTABLE void InstallFirmware();
  Q_SCRIPTABLE void Flash(const QByteArray& image);

 signals:
  Q_SCRIPTABLE void ParametersChanged(const QByteArray& setting, const QByteArray& advanced,
                                      const QByteArray& texiao);
  Q_SCRIPTABLE void BatteryChanged(const QString& text);
  Q_SCRIPTABLE void Identified(const StringMap& info);
  Q_SCRIPTABLE void Connected();
  Q_SCRIPTABLE void Disconnected();
  Q_SCRIPTABLE void FirmwareOffered(const QString& version);
  Q_SCRIPTABLE void Progress(int percent, const QString& stage);

 private:
  struct Waiting {
    QDBusMessage call;
    std::chrono::steady_clock::time_point deadline;
  };
  // An error reply unless the device is ready for a command; true when ready.
  bool Ready();
  // Busy unless nothing is being written into the device; true when nothing is.
  bool NothingWriting();
  // The preset at `index` when the list has one there named `name` (any name when empty);
  // otherwise an error reply and null.
  const presets::PresetEntry* PresetAt(uint index, const QString& name);
  // PresetAt, and Refused when the device would refuse the preset's settings.
  const presets::PresetEntry* SendablePreset(uint index, const QString& name);
  // InvalidArgs unless `slot` is a quick preset slot (0 to 5); true when it is.
  bool QuickPresetSlot(uint slot);
  // WriteFailed unless para.bin was rewritten.
  bool Saved(const presets::SaveResult& saved);
  QVariantMap CheckAnswer() const;
  // The reply to a command comes once the engine is idle again.
  void AnswerWhenIdle();
  void CheckWaiting();
  void FailWaiting(const char* name, const QString& text);
  void Fail(const char* name, const QString& text);
  StringMap Info() const;

  PanelBackend& backend_;
  std::deque<Waiting> waiting_;
  // Calls that wait for the firmware check, and the firmware write under way.
  std::vector<QDBusMessage> checks_;
  std::optional<QDBusMessage> write_;
  QString write_error_;  // what the engine said while the write ran
  QTimer* poll_ = nullptr;
  bool registered_ = false;
};

}  // namespace qz3::ui

Q_DECLARE_METATYPE(qz3::ui::PresetItem)
Q_DECLARE_METATYPE(qz3::ui::SkippedItem)
Q_DECLARE_METATYPE(qz3::ui::PadItem)
