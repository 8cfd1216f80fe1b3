// The protocol engine: link codec, bring-up, application commands and firmware flashing.
//
// Theory of operation
// -------------------
// The engine owns no thread, socket or timer. Its owner feeds it input reports (AcceptReport)
// and one-second ticks (Step), and writes the packet left in PendingOutput at the moments the
// engine's notifications call for. Everything runs on one thread; notifications are synchronous
// calls of the listener, finished before the engine goes on.
//
// The engine does one command at a time. Its state names the command that waits for the
// device; the state table (mfi_states.cpp) gives, for every state, its trace line, the packet
// it builds and what ends it: the link acknowledgement, a named reply, or the device's own
// synchronisation or identification. No state ends by timeout: every tick builds the current
// state's packet again, with the same sequence number, for as long as the device stays silent.
// A request replaces whatever command was waiting; the device's replies move the state on.
//
// PendingOutput, the single outgoing packet slot, has exactly three writers on the owner's side:
//   - the report handler: after AcceptReport, it writes the slot when it is not empty (the
//     acknowledgement of a device packet, or the command a reply led to) and empties it;
//   - notification 8 value 1, sent at the end of every Step but the firmware data step: the
//     owner writes the slot at once, empties it and restarts the one-second timer;
//   - the tick: it runs Step and then writes the slot when it is not empty, without emptying
//     it; this is how a firmware data block (whose Step announces progress, value 2, instead
//     of value 1) reaches the device.
// So a packet is written once per build. AcceptReport empties the slot before it starts, and
// every builder overwrites it.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/device_info.h"
#include "protocol/error.h"
#include "protocol/records.h"

namespace qz3::protocol {

// Engine states.
enum EngineState : uint8_t {
  kStateDetect = 0,
  kStateSyncReply = 1,
  kStateStartIdentification = 2,
  kStateIdentificationAccepted = 3,
  kStateStartSession = 4,
  kStateGetCpSerial = 5,
  kStateUnlockRequest = 6,
  kStateUnlockAnswer = 7,
  kStateSelectArea = 8,
  kStateUpdateStart = 9,
  kStateUpdateData = 10,
  kStateUpdateOver = 11,
  kStateUpdateErase = 12,
  kStateGetPara = 14,
  kStateSetPara = 15,
  kStateSetMix = 16,
  kStateSetCharge = 17,
  kStateGetParaName = 19,
  kStateSetRepPara = 21,
  kStateSetAdvanced = 22,
  kStateTryListen = 23,
  kStateSetTexiao = 24,
  kStateIdle = 100,
};

// Notification codes and the values of code 8.
enum NotifyCode : int {
  kNotifyIdentified = 1,
  kNotifyBattery = 2,
  kNotifyCpSerial = 3,
  kNotifyParams = 4,
  kNotifyPresetStored = 5,
  kNotifyPresetNames = 6,
  kNotifyOutput = 8,
  kRequestTryListen = 9,
};
enum OutputValue : int {
  kOutputWrite = 1,           // write PendingOutput now, restart the timer at 1000 ms
  kOutputProgress = 2,        // a firmware block was built; progress() changed
  kOutputTransferDone = 4,    // every block taken, over command built; timer 3000 ms
  kOutputWriteConfirmed = 5,  // the device confirmed the new firmware
};

inline constexpr size_t kPendingCapacity = 256;
inline constexpr size_t kReassemblyCapacity = 4096;
// Application payloads longer than this are cut here; no reply reads more than 70 bytes.
inline constexpr size_t kMaxAppPayload = 128;
// Identification parameter lists longer than this are treated as malformed.
inline constexpr size_t kMaxIdentificationList = 1024;
inline constexpr size_t kPresetSlots = 6;
inline constexpr size_t kPresetNameMax = 10;
inline constexpr size_t kFirmwareCapacity = 196608;
inline constexpr size_t kFirmwareBlock = 44;
inline constexpr size_t kUnlockChallengeLength = 12;
inline constexpr size_t kUnlockAnswerLength = 32;

// The single outgoing packet slot; length 0 means nothing waits to be sent.
struct PendingOutput {
  std::array<uint8_t, kPendingCapacity> bytes{};
  int length = 0;
  std::span<const uint8_t> packet() const { return std::span(bytes).first(length); }
};

// One quick preset name as the device reported it: its length byte and up to 10 name bytes,
// zero-terminated in a 20-byte field.
struct PresetName {
  uint8_t length = 0;
  std::array<uint8_t, 20> name{};
  std::string_view text() const;  // the bytes up to the first zero
};

class EngineListener {
 public:
  virtual ~EngineListener() = default;
  virtual void OnEngineNotify(int code, int value) = 0;
  // A failure the user is told of (the message box of the window). The engine goes idle
  // first; the words are chosen by the listener (text/error_text.h).
  virtual void OnEngineError(const Error& error) = 0;
  // A command the host sent (its state, kStateSetPara to kStateSetTexiao) has ended: the
  // device acknowledged it, or a newer request or a reset replaced it before the device did.
  virtual void OnCommandEnded(uint8_t /*state*/, bool /*acknowledged*/) {}
  // A firmware write has ended: the device confirmed the new firmware, or it refused a step
  // or did not confirm the written image.
  virtual void OnFlashEnded(bool /*confirmed*/) {}
};

class TraceSink {
 public:
  virtual ~TraceSink() = default;
  virtual void Trace(std::string_view text) = 0;
};

// Writes one printf-style line (at most 255 bytes) to `sink`; nothing without a sink.
[[gnu::format(printf, 2, 3)]] void TraceLine(TraceSink* sink, const char* format, ...);

class mfi;

// What ends a state's wait for the device.
enum class EndsOn : uint8_t {
  kNothing,          // idle: nothing waits
  kSynchronisation,  // the device's link synchronisation (it may come in any state)
  kAcknowledgement,  // a link acknowledgement on session 0 or 10
  kIdentification,   // the control-session identification message 0x1D01
  kReply,            // the application reply `reply`
};

// One row of the state table.
struct StateRow {
  uint8_t state;
  const char* trace;  // written after the packet is built; nullptr: none
  // Builds the state's packet into PendingOutput; nullptr: nothing is built.
  void (mfi::*build)(const StateRow& row);
  uint8_t opcode;  // the application command; 0 for the link-level and control packets
  std::span<const uint8_t> message;  // the control message sent by BuildMessage
  EndsOn ends;
  uint8_t reply;       // with EndsOn::kReply
  uint8_t next;        // the state the ending event leads to (see the table for the exceptions)
  int announce;        // code-8 value sent after the build, before value 1 (0: none)
  bool write;          // Step ends with code 8 value 1
  bool notify_stored;  // the acknowledgement also sends notification 5
};

class mfi {
 public:
  mfi();

  // The state table, and its row for a state (nullptr for a number that is no state).
  static std::span<const StateRow> StateTable();
  static const StateRow* FindState(uint8_t state);

  void SetListener(EngineListener* listener) { listener_ = listener; }
  void SetTraceSink(TraceSink* sink) { trace_ = sink; }

  // --- link codec ---
  // One input report without its report-id byte.
  void AcceptReport(std::span<const uint8_t> report);
  // Wraps an application payload (opcode first) into an accessory data packet in PendingOutput.
  // Payloads over 52 bytes build nothing and leave PendingOutput as it was.
  void BuildEaPacket(std::span<const uint8_t> payload);
  PendingOutput& pending() { return pending_; }
  const PendingOutput& pending() const { return pending_; }

  // --- bring-up ---
  void ResetEngine();
  void StartLink();
  void Step();
  bool FirmwareNewerThan(int n) const {
    return protocol::FirmwareNewerThan(info_.firmwareVersion, n);
  }
  void set_connect_origin(int origin) { connectOrigin_ = origin; }
  int connect_origin() const { return connectOrigin_; }
  uint8_t state() const { return state_; }
  uint8_t tx_sequence() const { return txSequence_; }
  uint8_t peer_ack() const { return peerAck_; }
  const DeviceInfo& device_info() const { return info_; }

  // --- commands ---
  // Each returns 0 when accepted, or the validation error number when refused.
  int SendSetting(const SettingRecord& record);
  int SendAdvanced(const AdvancedRecord& record);
  int SendTexiao(const TexiaoRecord& record);
  // Refused (false) when the name is longer than 10 bytes or the slot above 5.
  bool ReplaceQuickPreset(const SettingRecord& record, std::span<const uint8_t> name, int slot);
  bool SetMixSwitch(int on);     // 0 or 1
  bool SetChargeSwitch(int on);  // 0 or 1
  bool TryListen(int effect);    // 1 to 36
  // Once the command waiting now is acknowledged, asks the device for its parameters (getpara),
  // as after a quick preset selection, whose values only the device knows. False, and nothing
  // arranged, when no command waits for an acknowledgement. A request that replaces the waiting
  // command, and a reset, drop the arrangement.
  bool GetParamsWhenAcknowledged();
  bool ParamsReceived() const { return paramsReceived_; }

  const SettingRecord& received_setting() const { return rxSetting_; }
  const AdvancedRecord& received_advanced() const { return rxAdvanced_; }
  const TexiaoRecord& received_texiao() const { return rxTexiao_; }
  const SettingRecord& sent_setting() const { return txSetting_; }
  const AdvancedRecord& sent_advanced() const { return txAdvanced_; }
  const TexiaoRecord& sent_texiao() const { return txTexiao_; }
  const std::array<PresetName, kPresetSlots>& preset_names() const { return presetNames_; }
  uint8_t mix_switch() const { return mixSwitch_; }
  uint8_t charge_switch() const { return chargeSwitch_; }

  // --- firmware flashing ---
  // Refused (false) when the length is outside 1 to 196,608.
  bool StartFirmwareUpdate(std::span<const uint8_t> image, uint32_t checksum, uint8_t area);
  int progress() const { return progress_; }
  int sent_offset() const { return sentOffset_; }
  int device_offset() const { return deviceOffset_; }
  int total_length() const { return totalLength_; }

 private:
  void DispatchLinkPacket(std::span<const uint8_t> p);
  void OnAcknowledgement();
  void OnControlMessage(std::span<const uint8_t> p);
  void OnIdentification(std::span<const uint8_t> p);
  void OnReply(std::span<const uint8_t> p);
  void OnParams(std::span<const uint8_t> p);
  void OnPresetNames(std::span<const uint8_t> p);
  void OnFirmwareReply(std::span<const uint8_t> p);
  void OnDataAck(std::span<const uint8_t> p);

  void SetPending(std::span<const uint8_t> packet);
  void BuildControlPacket(std::span<const uint8_t> payload);
  void ResetReassembly();

  // Builders of the state table, one per packet shape.
  void BuildDetect(const StateRow& row);
  void BuildSyncReply(const StateRow& row);
  void BuildMessage(const StateRow& row);
  void BuildBare(const StateRow& row);
  void BuildGetPara(const StateRow& row);
  void BuildSetPara(const StateRow& row);
  void BuildSwitch(const StateRow& row);
  void BuildSetRepPara(const StateRow& row);
  void BuildSetAdvanced(const StateRow& row);
  void BuildTryListen(const StateRow& row);
  void BuildSetTexiao(const StateRow& row);
  void BuildUnlockAnswer(const StateRow& row);
  void BuildSelectArea(const StateRow& row);
  void BuildUpdateStart(const StateRow& row);
  void BuildUpdateData(const StateRow& row);
  void Enter(uint8_t state);  // sets the state and runs Step
  void Fail(ErrorKind kind, int number, std::string context = {});
  void Notify(int code, int value);
  // The command waiting for its acknowledgement, if any, is dropped (replaced or reset).
  void DropWaitingCommand();
  void Trace(std::string_view text);

  static const StateRow kStates[];

  EngineListener* listener_ = nullptr;
  TraceSink* trace_ = nullptr;

  // Link.
  uint8_t txSequence_ = 1;
  uint8_t peerAck_ = 0;
  std::vector<uint8_t> previousReport_;
  bool expectingStart_ = true;
  std::array<uint8_t, kReassemblyCapacity> reassembly_{};
  int collected_ = 0;
  int expected_ = 0;
  int remaining_ = 0;
  PendingOutput pending_;

  // Bring-up.
  uint8_t state_ = kStateIdle;
  int detectCount_ = 0;
  int connectOrigin_ = 1;
  DeviceInfo info_;

  // Commands.
  SettingRecord rxSetting_{};
  AdvancedRecord rxAdvanced_{};
  TexiaoRecord rxTexiao_{};
  SettingRecord txSetting_{};
  AdvancedRecord txAdvanced_{};
  TexiaoRecord txTexiao_{};
  bool paramsReceived_ = false;
  uint8_t mixSwitch_ = 0;
  uint8_t chargeSwitch_ = 0;
  uint8_t tryListen_ = 1;
  SettingRecord repSetting_{};
  std::array<uint8_t, 20> repName_{};
  uint8_t repNameLength_ = 0;
  uint8_t repSlot_ = 0;
  std::array<PresetName, kPresetSlots> presetNames_{};
  int setparaCounter_ = 0;
  // The command state whose acknowledgement is followed by getpara; idle for none.
  uint8_t paramsAfter_ = kStateIdle;

  // Firmware.
  std::vector<uint8_t> image_;
  int totalLength_ = 0;
  int sentOffset_ = 0;
  int deviceOffset_ = 0;
  uint32_t checksum_ = 0;
  uint8_t area_ = 0;
  int progress_ = 0;
  std::array<uint8_t, kUnlockChallengeLength> challenge_{};
  std::array<uint8_t, kUnlockAnswerLength> unlockAnswer_{};  // to challenge_
};

}  // namespace qz3::protocol
