#include "model/panel_engine.h"

#include "protocol/mfi.h"

namespace qz3::model {

bool MfiPanelEngine::ParamsReceived() const {
  return engine_.ParamsReceived();
}

bool MfiPanelEngine::FirmwareNewerThan(int level) const {
  return engine_.FirmwareNewerThan(level);
}

// A record the engine refuses is not sent; the model has already taken it as offered.
void MfiPanelEngine::SendSetting(const protocol::SettingRecord& record) {
  engine_.SendSetting(record);
}

void MfiPanelEngine::SendAdvanced(const protocol::AdvancedRecord& record) {
  engine_.SendAdvanced(record);
}

void MfiPanelEngine::SendTexiao(const protocol::TexiaoRecord& record) {
  engine_.SendTexiao(record);
}

void MfiPanelEngine::SetMixSwitch(int on) {
  engine_.SetMixSwitch(on);
}

void MfiPanelEngine::SetChargeSwitch(int on) {
  engine_.SetChargeSwitch(on);
}

void MfiPanelEngine::GetParamsWhenAcknowledged() {
  engine_.GetParamsWhenAcknowledged();
}

}  // namespace qz3::model
