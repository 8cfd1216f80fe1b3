// What the session core tells its observers: typed events, each with who caused it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "model/panel_model.h"
#include "presets/preset_store.h"
#include "protocol/device_info.h"
#include "protocol/error.h"
#include "protocol/records.h"

namespace qz3::session {

// Who caused a change.
enum class Origin : uint8_t {
  kDevice,       // the device reported it (its own controls, a quick preset it loaded)
  kWindow,       // the user in the window
  kClient,       // a program on the session bus
  kCommandLine,  // qz3ctl with the device of its own
};

// How an operation ended.
enum class Status : uint8_t {
  kDone,         // the device acknowledged every record the operation sent (or none was due)
  kNoDevice,     // no device is ready for commands
  kBusy,         // a firmware write runs
  kRefused,      // validation refused a record; `number` is its error number
  kInvalidArgs,  // a field no control stands for, a value out of range, a feature the
                 // firmware lacks (`field_error`, `index`), a slot or clip out of range
  kGone,         // the device went away before it acknowledged
  kWriteFailed,  // the device refused a firmware step or did not confirm the image
  kNoAnswer,     // the device did not acknowledge a record in time (kAcknowledgementTimeout)
  kInvalidData,  // the device reported values that fail validation while a record waited
};

struct Answer {
  Status status = Status::kDone;
  int number = 0;                                            // with kRefused
  model::FieldError field_error = model::FieldError::kNone;  // with kInvalidArgs from SetFields
  size_t index = 0;                                          // the first refused field
  bool ok() const { return status == Status::kDone; }
};

// An operation's number; its completion comes with the same number.
using Ticket = uint64_t;

// Which presets changed.
enum class PresetsChange : uint8_t {
  kQuickPresetNames,  // the device's six quick preset names
  kTable,             // the preset table (a save, a delete, para.bin changed by another program)
};

// The stage of a firmware write that WriteProgress reports.
enum class WriteStage : uint8_t {
  kTransfer,         // blocks go to the device; `percent` of the image is taken
  kWaitingForWrite,  // every block taken; the device writes its flash
};

// Why a firmware write ended without the device confirming it.
enum class WriteFailure : uint8_t {
  kStepRefused,    // the device refused a step (start, erase, unlock, area); OnDeviceError
                   // told which, before this
  kImageRefused,   // the device took the image but did not confirm it (its end refused)
  kNoHeadway,      // the write made no headway for Session::write_timeout(): given up
  kDeviceRemoved,  // the device went away during the write
};

class SessionObserver {
 public:
  virtual ~SessionObserver() = default;
  // The device was opened and its link starts; OnConnected follows once it has identified
  // itself.
  virtual void OnOpened() {}
  // The device identified itself (at every bring-up, after a firmware write too).
  virtual void OnConnected(const protocol::DeviceInfo& /*identity*/) {}
  // The device went away (or was closed).
  virtual void OnRemoved() {}
  // No device could be opened; `why` is one of the kOpen... kinds.
  virtual void OnOpenFailed(const Error& /*why*/) {}
  // Record fields took new values (the control-side copy): which, their values, who did it.
  virtual void OnFieldsChanged(const std::vector<model::FieldValue>& /*fields*/,
                               Origin /*origin*/) {}
  // The device reported its parameters: the records as it sent them, each report (a record
  // still waiting to be acknowledged is not laid over them here).
  virtual void OnDeviceRecords(const protocol::SettingRecord& /*setting*/,
                               const protocol::AdvancedRecord& /*advanced*/,
                               const protocol::TexiaoRecord& /*texiao*/) {}
  // Anything the model shows changed (PanelChange bits), for views that draw every control.
  virtual void OnViewChanged(unsigned /*changes*/) {}
  // The device's active quick preset, 0 to 5, or -1 while no device's values are shown.
  virtual void OnActiveQuickPreset(int /*slot*/) {}
  virtual void OnBattery(int /*millivolts*/) {}
  virtual void OnPresetsChanged(PresetsChange /*what*/) {}
  // User preset `index` was deleted, whoever deleted it; OnPresetsChanged(kTable) follows. A
  // list that mirrors the table selects `outcome.selection`.
  // Preset `index` of the table is applied by its index (ApplyPresetAt); a list that mirrors
  // the table selects it, as the user would before 使用.
  virtual void OnPresetChosen(size_t /*index*/) {}
  virtual void OnPresetDeleted(size_t /*index*/, const presets::DeleteOutcome& /*outcome*/) {}
  // The firmware check of this connection answered; `offered` when a package is now on offer
  // (Session::firmware_offer()).
  virtual void OnFirmwareChecked(bool /*offered*/) {}
  virtual void OnWriteProgress(int /*percent*/, WriteStage /*stage*/) {}
  // A firmware write ended: confirmed by the device, or not (the panel is as before the write).
  virtual void OnWriteEnded(bool /*confirmed*/) {}
  // A firmware write ended unconfirmed, and why; OnWriteEnded(false) follows at once.
  virtual void OnWriteFailed(WriteFailure /*why*/) {}
  // A failure the device or the engine reported (the window's message box).
  virtual void OnDeviceError(const Error& /*error*/) {}
  // An operation ended.
  virtual void OnCommandDone(Ticket /*ticket*/, const Answer& /*answer*/) {}
};

}  // namespace qz3::session
