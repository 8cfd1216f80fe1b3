// What the panel's model needs from the device's command engine. The window hands it the
// engine itself (through MfiPanelEngine); the model's tests hand it a fake that records the
// commands.
#pragma once

#include "protocol/records.h"

namespace qz3::protocol {
class mfi;
}

namespace qz3::model {

class PanelEngine {
 public:
  virtual ~PanelEngine() = default;
  // Whether the device's records have arrived on this connection; before that nothing is sent.
  virtual bool ParamsReceived() const = 0;
  // The firmware level test that selects the live volume's range and noise reduction.
  virtual bool FirmwareNewerThan(int level) const = 0;
  // Each validates its record and, when valid, sends it.
  virtual void SendSetting(const protocol::SettingRecord& record) = 0;
  virtual void SendAdvanced(const protocol::AdvancedRecord& record) = 0;
  virtual void SendTexiao(const protocol::TexiaoRecord& record) = 0;
  // The stereo mix and charging switches have commands of their own (0 or 1).
  virtual void SetMixSwitch(int on) = 0;
  virtual void SetChargeSwitch(int on) = 0;
  // Asks the device for its parameters once the command just sent is acknowledged.
  virtual void GetParamsWhenAcknowledged() = 0;
};

// The model's engine: the protocol engine of the current connection.
class MfiPanelEngine final : public PanelEngine {
 public:
  explicit MfiPanelEngine(protocol::mfi& engine) : engine_(engine) {}
  bool ParamsReceived() const override;
  bool FirmwareNewerThan(int level) const override;
  void SendSetting(const protocol::SettingRecord& record) override;
  void SendAdvanced(const protocol::AdvancedRecord& record) override;
  void SendTexiao(const protocol::TexiaoRecord& record) override;
  void SetMixSwitch(int on) override;
  void SetChargeSwitch(int on) override;
  void GetParamsWhenAcknowledged() override;

 private:
  protocol::mfi& engine_;
};

}  // namespace qz3::model
