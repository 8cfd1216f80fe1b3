// The panel's session service on D-Bus: while the panel runs it owns the device, and every
// other program (qz3ctl, scripts, status bars) reaches the device through this object. The
// interface is resources/dbus/io.github.qz3panel.Panel1.xml; the adaptor generated from it
// calls the methods below by their names and reads the properties, and relays the signals.
//
// The service is a thin adaptor over the session core: each method is one of the core's
// operations (Origin::kClient), answered when the core answers it, and the signals are the
// core's events. Calls arrive on the thread of the loop the core runs on.
#pragma once

#include <QDBusContext>
#include <QDBusMessage>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "bus/panel_types.h"
#include "presets/preset_store.h"
#include "runtime/panel_bus.h"
#include "session/session.h"

namespace qz3::ui {

using bus::CatalogueList;
using bus::FieldMap;
using bus::PadList;
using bus::PresetList;
using bus::SkippedList;
using bus::StringMap;

class PanelService final : public QObject,
                           protected QDBusContext,
                           private session::SessionObserver {
  Q_OBJECT
  // The live state, read-only; org.freedesktop.DBus.Properties.PropertiesChanged tells every
  // change, once per turn of the event loop, whoever made it.
  Q_PROPERTY(bool Connected READ connected_property)
  Q_PROPERTY(QString Name READ name_property)
  Q_PROPERTY(QString Model READ model_property)
  Q_PROPERTY(QString SerialNumber READ serial_number_property)
  Q_PROPERTY(QString FirmwareVersion READ firmware_version_property)
  Q_PROPERTY(QString HardwareVersion READ hardware_version_property)
  Q_PROPERTY(int BatteryMillivolts READ battery_millivolts_property)
  Q_PROPERTY(bool Mix READ mix_property)
  Q_PROPERTY(qz3::bus::FieldMap Fields READ fields_property)
  Q_PROPERTY(int ActiveQuickPreset READ active_quick_preset_property)
  Q_PROPERTY(QStringList QuickPresets READ quick_presets_property)
  Q_PROPERTY(QString FirmwareOffer READ firmware_offer_property)
  Q_PROPERTY(int FirmwareWriteProgress READ firmware_write_progress_property)
  Q_PROPERTY(uint PresetsGeneration READ presets_generation_property)

 public:
  // Serves `session` (which must outlive the service); `show_window` brings the panel's
  // window to the front; `updates_configured` says whether an update service is set.
  PanelService(session::Session& session, std::function<void()> show_window,
               bool updates_configured, QObject* parent = nullptr);
  ~PanelService() override;

  // Exports the object on the session bus. The bus name is claimed by SingleInstance.
  bool Register(QString* error);

  // The interface's methods.
  bool IsConnected();
  StringMap GetInfo();
  QByteArray GetRecords(QByteArray& advanced, QByteArray& texiao);
  FieldMap GetFields();
  void SetFields(const FieldMap& fields);
  void StepFields(const FieldMap& steps);
  void ToggleFields(const QStringList& names);
  void SetMix(bool on);
  void ToggleMix();
  void SetCharge(bool on);
  void TryListen(int clip);
  QString GetBattery();
  void Show();

  PresetList ListPresets();
  void ApplyPreset(uint index, const QString& name);
  uint SavePreset(const QString& name);
  void DeletePreset(uint index, const QString& name);
  QByteArray ExportPresets();
  uint ImportPresets(const QByteArray& data, uint& first, SkippedList& skipped);
  QStringList ListQuickPresets(uint& active);
  void SelectQuickPreset(uint slot);
  void StepQuickPreset(int step);
  void ReplaceQuickPreset(uint slot, uint index, const QString& name);
  PadList ListPads();
  void SetPad(uint slot, uint clip);
  QVariantMap CheckFirmware();
  void InstallFirmware();
  void Flash(const QByteArray& image);
  CatalogueList GetFieldCatalogue();

 signals:
  void ParametersChanged(const QByteArray& setting, const QByteArray& advanced,
                         const QByteArray& texiao);
  void BatteryChanged(const QString& text);
  void Identified(const qz3::bus::StringMap& info);
  void Connected();
  void Disconnected();
  void FirmwareOffered(const QString& version);
  void Progress(int percent, const QString& stage);
  // Fields the control-side copy changed, and who changed them: "device", "window", "client"
  // or "command-line".
  void FieldsChanged(const qz3::bus::FieldMap& fields, const QString& origin);

 public:
  // The properties.
  bool connected_property() const { return DeviceConnected(); }
  QString name_property() const { return State().name; }
  QString model_property() const { return State().model; }
  QString serial_number_property() const { return State().serial_number; }
  QString firmware_version_property() const { return State().firmware_version; }
  QString hardware_version_property() const { return State().hardware_version; }
  int battery_millivolts_property() const { return State().battery_millivolts; }
  bool mix_property() const { return State().mix; }
  FieldMap fields_property() const { return State().fields; }
  int active_quick_preset_property() const { return State().active_quick_preset; }
  QStringList quick_presets_property() const { return State().quick_presets; }
  QString firmware_offer_property() const { return State().firmware_offer; }
  int firmware_write_progress_property() const { return State().firmware_write_progress; }
  uint presets_generation_property() const { return presets_generation_; }

 private:
  // A call whose reply waits for the session's answer (or the device's error, or the time).
  struct Reply {
    QDBusMessage call;
    bool sent = false;
  };
  // The words of a failed answer, for the operation that got it.
  using AnswerWords = std::function<QString(const session::Answer&)>;

  // Every property's value as it stands.
  struct LiveState {
    bool connected = false;
    QString name;
    QString model;
    QString serial_number;
    QString firmware_version;
    QString hardware_version;
    int battery_millivolts = -1;
    bool mix = false;
    FieldMap fields;
    int active_quick_preset = -1;
    QStringList quick_presets;
    QString firmware_offer;
    int firmware_write_progress = -1;
    uint presets_generation = 0;
  };
  // The device is connected: it identified itself and its parameters arrived. IsConnected and
  // the Connected property both answer this.
  bool DeviceConnected() const;
  LiveState State() const;
  // Something may have changed: one Flush is posted for this turn of the loop.
  void Touch();
  // PropertiesChanged with the properties whose values differ from the last ones told.
  void Flush();

  // An error reply unless the device is ready for a command; true when ready.
  bool Ready();
  // Busy unless nothing is being written into the device; true when nothing is.
  bool NothingWriting();
  // The preset at `index` when the list has one there named `name` (any name when empty);
  // otherwise an error reply and null.
  const presets::PresetEntry* PresetAt(uint index, const QString& name);
  // PresetAt, and Refused when the device would refuse the preset's settings.
  const presets::PresetEntry* SendablePreset(uint index, const QString& name);
  // Each name's field, or an InvalidArgs reply naming the first unknown one and nullopt.
  std::optional<std::vector<model::FieldValue>> FieldsNamed(const QStringList& names);
  // A relative change (StepFields, ToggleFields) of `fields`, named `names`, answered when the
  // device has acknowledged.
  void ChangeRelatively(const std::vector<model::FieldValue>& fields, const QStringList& names,
                        bool toggle);
  // InvalidArgs unless `slot` is a quick preset slot (0 to 5); true when it is.
  bool QuickPresetSlot(uint slot);
  // WriteFailed unless para.bin was rewritten.
  bool Saved(const presets::SaveResult& saved);
  QVariantMap CheckAnswer() const;
  // Why a firmware write failed: the device's words, or its going away; empty for neither.
  QString WriteWords() const;
  // The call's reply is delayed until the operation `start` begins has answered; `words`
  // explains a failure (the answer's own kind names the error).
  void ReplyWhenDone(const std::function<void(session::Session::Done)>& start,
                     AnswerWords words = {});
  void Send(Reply& reply, const QDBusMessage& message);
  void FailAll(const char* name, const QString& text);
  void Fail(const char* name, const QString& text);
  StringMap Info() const;

  // SessionObserver.
  void OnOpened() override;
  void OnRemoved() override;
  void OnConnected(const protocol::DeviceInfo& identity) override;
  void OnDeviceRecords(const protocol::SettingRecord& setting,
                       const protocol::AdvancedRecord& advanced,
                       const protocol::TexiaoRecord& texiao) override;
  void OnBattery(int millivolts) override;
  void OnFirmwareChecked(bool offered) override;
  void OnWriteProgress(int percent, session::WriteStage stage) override;
  void OnWriteEnded(bool confirmed) override;
  void OnDeviceError(const Error& error) override;
  void OnFieldsChanged(const std::vector<model::FieldValue>& fields,
                       session::Origin origin) override;
  void OnViewChanged(unsigned changes) override;
  void OnActiveQuickPreset(int slot) override;
  void OnPresetsChanged(session::PresetsChange what) override;

  session::Session& session_;
  std::function<void()> show_window_;
  bool updates_configured_;
  // Calls whose replies wait; a reply sent is dropped from here.
  std::vector<std::shared_ptr<Reply>> replies_;
  // Calls that wait for the firmware check.
  std::vector<QDBusMessage> checks_;
  QString write_error_;   // what the device said while a firmware write ran
  QString device_error_;  // what the device or the engine said last
  bool registered_ = false;
  // The state PropertiesChanged last told, and whether a Flush is posted.
  LiveState told_;
  bool flush_posted_ = false;
  // The preset table's change counter, and the last write's progress.
  uint presets_generation_ = 0;
  int write_percent_ = 0;
  // Set while the object lives: answers that come after it do nothing.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace qz3::ui
