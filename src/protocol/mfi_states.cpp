// The engine's states in one table, and the two places that consult it: Step, which builds and
// announces the packet of the current state, and the acknowledgement handling.
#include <utility>

#include "link/wire.h"
#include "protocol/mfi.h"

namespace qz3::protocol {
namespace {

using namespace link;  // opcodes
namespace msg = link::message;
constexpr EndsOn kNothing = EndsOn::kNothing;
constexpr EndsOn kSync = EndsOn::kSynchronisation;
constexpr EndsOn kAck = EndsOn::kAcknowledgement;
constexpr EndsOn kIdent = EndsOn::kIdentification;
constexpr EndsOn kReply = EndsOn::kReply;
constexpr std::span<const uint8_t> kNoMessage{};

}  // namespace

// Every state re-sends its packet on each tick until what ends it arrives; none times out.
// The next state after a reply is where the reply handler goes (a failure result of the
// firmware replies goes to idle instead, and reply 0x92 goes on to 11 after the last block).
// Replies 0x8A, 0x83, 0x8F and the firmware replies are taken in any state, as the device may
// send them on its own; reply 0x83 leaves a state other than 14 alone.
//
// clang-format off
const StateRow mfi::kStates[] = {
// state                         trace                       build                    opcode            control message                    ends      reply              next                          announce             write  notify 5
  {kStateDetect,                 "mfiDecete\n",              &mfi::BuildDetect,       0,                kNoMessage,                        kSync,    0,                 kStateSyncReply,              0,                   true,  false},
  {kStateSyncReply,              "iPodAckSync\n",            &mfi::BuildSyncReply,    0,                kNoMessage,                        kAck,     0,                 kStateStartIdentification,    0,                   true,  false},
  {kStateStartIdentification,    "StartIdentification\n",    &mfi::BuildMessage,      0,                msg::kStartIdentificationBytes,    kIdent,   0,                 kStateIdentificationAccepted, 0,                   true,  false},
  {kStateIdentificationAccepted, "IdentificationAccepted\n", &mfi::BuildMessage,      0,                msg::kIdentificationAcceptedBytes, kAck,     0,                 kStateStartSession,           0,                   true,  false},
  {kStateStartSession,           "StartEAProtocolSession\n", &mfi::BuildMessage,      0,                msg::kStartSessionBytes,           kAck,     0,                 kStateGetCpSerial,            0,                   true,  false},
  {kStateGetCpSerial,            "getCpSerail\n",            &mfi::BuildBare,         kOpGetCpSerial,   kNoMessage,                        kReply,   kReplyCpSerial,    kStateGetParaName,            0,                   true,  false},
  {kStateUnlockRequest,          "updateUnlock\n",           &mfi::BuildBare,         kOpUnlockRequest, kNoMessage,                        kReply,   kReplyChallenge,   kStateUnlockAnswer,           0,                   true,  false},
  {kStateUnlockAnswer,           "updateUnlockCode\n",       &mfi::BuildUnlockAnswer, kOpUnlockAnswer,  kNoMessage,                        kReply,   kReplyUnlock,      kStateSelectArea,             0,                   true,  false},
  {kStateSelectArea,             "updateSelect\n",           &mfi::BuildSelectArea,   kOpSelectArea,    kNoMessage,                        kReply,   kReplySelect,      kStateUpdateStart,            0,                   true,  false},
  {kStateUpdateStart,            "updateStart\n",            &mfi::BuildUpdateStart,  kOpUpdateStart,   kNoMessage,                        kReply,   kReplyStart,       kStateUpdateErase,            0,                   true,  false},
  {kStateUpdateData,             nullptr,                    &mfi::BuildUpdateData,   kOpUpdateData,    kNoMessage,                        kReply,   kReplyData,        kStateUpdateData,             kOutputProgress,     false, false},
  {kStateUpdateOver,             "updateOver\n",             &mfi::BuildBare,         kOpUpdateOver,    kNoMessage,                        kReply,   kReplyOver,        kStateIdle,                   kOutputTransferDone, true,  false},
  {kStateUpdateErase,            "updateEarse\n",            &mfi::BuildBare,         kOpUpdateErase,   kNoMessage,                        kReply,   kReplyErase,       kStateUpdateData,             0,                   true,  false},
  {kStateGetPara,                "getpara\n",                &mfi::BuildGetPara,      kOpGetPara,       kNoMessage,                        kReply,   kReplyParams,      kStateIdle,                   0,                   true,  false},
  {kStateSetPara,                "setpara\n",                &mfi::BuildSetPara,      kOpSetPara,       kNoMessage,                        kAck,     0,                 kStateIdle,                   0,                   true,  false},
  {kStateSetMix,                 "setmix\n",                 &mfi::BuildSwitch,       kOpSetMix,        kNoMessage,                        kAck,     0,                 kStateIdle,                   0,                   true,  false},
  {kStateSetCharge,              "setcharge\n",              &mfi::BuildSwitch,       kOpSetCharge,     kNoMessage,                        kAck,     0,                 kStateIdle,                   0,                   true,  false},
  {kStateGetParaName,            "sGetParaName\n",           &mfi::BuildBare,         kOpGetParaName,   kNoMessage,                        kReply,   kReplyPresetNames, kStateGetPara,                0,                   true,  false},
  {kStateSetRepPara,             "SetRepPara\n",             &mfi::BuildSetRepPara,   kOpSetRepPara,    kNoMessage,                        kAck,     0,                 kStateIdle,                   0,                   true,  true},
  {kStateSetAdvanced,            "SetAdvanced\n",            &mfi::BuildSetAdvanced,  kOpSetAdvanced,   kNoMessage,                        kAck,     0,                 kStateIdle,                   0,                   true,  false},
  {kStateTryListen,              "TXTryListen\n",            &mfi::BuildTryListen,    kOpTryListen,     kNoMessage,                        kAck,     0,                 kStateIdle,                   0,                   true,  false},
  {kStateSetTexiao,              "SetTexiao\n",              &mfi::BuildSetTexiao,    kOpSetTexiao,     kNoMessage,                        kAck,     0,                 kStateIdle,                   0,                   true,  false},
  {kStateIdle,                   nullptr,                    nullptr,                 0,                kNoMessage,                        kNothing, 0,                 kStateIdle,                   0,                   true,  false},
};
// clang-format on

std::span<const StateRow> mfi::StateTable() {
  return kStates;
}

const StateRow* mfi::FindState(uint8_t state) {
  for (const StateRow& row : kStates) {
    if (row.state == state) return &row;
  }
  return nullptr;
}

void mfi::Enter(uint8_t state) {
  DropWaitingCommand();
  state_ = state;
  paramsAfter_ = kStateIdle;
  Step();
}

bool mfi::GetParamsWhenAcknowledged() {
  const StateRow* row = FindState(state_);
  if (!row || row->ends != EndsOn::kAcknowledgement || row->next != kStateIdle) return false;
  paramsAfter_ = state_;
  return true;
}

void mfi::Step() {
  const StateRow* row = FindState(state_);
  if (row && row->build) {
    (this->*row->build)(*row);
    if (row->trace) Trace(row->trace);
  }
  if (row && row->announce) Notify(kNotifyOutput, row->announce);
  if (!row || row->write) Notify(kNotifyOutput, kOutputWrite);
}

void mfi::OnAcknowledgement() {
  const StateRow* row = FindState(state_);
  if (!row || row->ends != EndsOn::kAcknowledgement) return;
  const bool get_params = std::exchange(paramsAfter_, kStateIdle) == row->state;
  if (row->next == kStateIdle) {
    // Nothing follows a command: the engine waits for the next request, unless the parameters
    // were asked for after this one.
    state_ = kStateIdle;
  } else {
    Enter(row->next);
  }
  if (row->opcode != 0 && listener_) listener_->OnCommandEnded(row->state, true);
  if (row->notify_stored) Notify(kNotifyPresetStored, 1);
  if (get_params) Enter(kStateGetPara);
}

}  // namespace qz3::protocol
