// What the panel's model needs from the device's command engine. The session core hands it
// its queue of records (which goes to the engine in order); the model's tests hand it a fake
// that records the commands.
#pragma once

#include "protocol/records.h"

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

}  // namespace qz3::model
