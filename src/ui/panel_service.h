// The panel's session service on D-Bus: while the panel runs it owns the device, and every
// other program (qz3ctl, scripts, status bars) reaches the device through this object. The
// interface is resources/dbus/org.qz3panel.Panel1.xml.
//
// The service talks to the window through PanelBackend only, so that it is tested with a
// stand-in and the window needs no D-Bus code. Calls arrive on the window's thread.
#pragma once

#include <QDBusContext>
#include <QDBusMessage>
#include <QMap>
#include <QObject>
#include <QString>
#include <chrono>
#include <deque>

#include "model/panel_model.h"
#include "protocol/mfi.h"
#include "protocol/records.h"
#include "runtime/panel_bus.h"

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
};

using StringMap = QMap<QString, QString>;
using FieldMap = QMap<QString, int>;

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
  // The reply to a command comes once the engine is idle again.
  void AnswerWhenIdle();
  void CheckWaiting();
  void FailWaiting(const char* name, const QString& text);
  void Fail(const char* name, const QString& text);
  StringMap Info() const;

  PanelBackend& backend_;
  std::deque<Waiting> waiting_;
  QTimer* poll_ = nullptr;
  bool registered_ = false;
};

}  // namespace qz3::ui
