// The device's wire vocabulary, written once for the host engine and the device simulator:
// the link packet header, the accessory data payload, the control-session messages, every
// application opcode with the layout of its payload, and every reply with its layout.
//
// Offsets are named where a field sits; nobody else spells p[4] or p.subspan(11, ...).
// Multi-byte fields are big-endian in the link header and the control messages, and
// little-endian inside application payloads.
//
// Link packet:
//   0  FF 5A         start bytes
//   2  length (BE)   whole packet, start bytes and both checksums included, >= 9
//   4  control       0x80 SYN, 0x40 ACK, 0xC0 SYN+ACK
//   5  sequence      sender's sequence number
//   6  ack number
//   7  session       0 link level, 10 control session, 11 accessory data session
//   8  header checksum over bytes 0..7
//   9  payload (length - 10 bytes) and its checksum, only when length > 9
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace qz3::link {

// ---------------------------------------------------------------------------------------------
// Link packet header.

namespace header {
inline constexpr size_t kStart = 0;   // FF 5A
inline constexpr size_t kLength = 2;  // 2 bytes, big-endian
inline constexpr size_t kControl = 4;
inline constexpr size_t kSequence = 5;
inline constexpr size_t kAck = 6;
inline constexpr size_t kSession = 7;
inline constexpr size_t kChecksum = 8;  // over bytes 0..7
inline constexpr size_t kPayload = 9;   // payload, then its checksum as the last byte
}  // namespace header

inline constexpr uint8_t kStart1 = 0xFF;
inline constexpr uint8_t kStart2 = 0x5A;
inline constexpr uint8_t kControlSyn = 0x80;
inline constexpr uint8_t kControlAck = 0x40;
inline constexpr uint8_t kControlSynAck = 0xC0;
inline constexpr uint8_t kSessionLink = 0;
inline constexpr uint8_t kSessionControl = 10;
inline constexpr uint8_t kSessionAccessory = 11;
inline constexpr size_t kHeaderLength = 9;
// Header and payload checksum around a payload.
inline constexpr size_t kPacketOverhead = kHeaderLength + 1;
inline constexpr size_t kSyncPacketLength = 26;

inline uint16_t ReadBe16(std::span<const uint8_t> p, size_t at) {
  return static_cast<uint16_t>(p[at] << 8 | p[at + 1]);
}
inline void WriteBe16(std::span<uint8_t> p, size_t at, uint16_t v) {
  p[at] = static_cast<uint8_t>(v >> 8);
  p[at + 1] = static_cast<uint8_t>(v);
}

inline uint16_t PacketLengthField(std::span<const uint8_t> p) {
  return ReadBe16(p, header::kLength);
}

// Named reads of a packet that has passed CheckLinkPacket (at least the 9 header bytes).
class PacketView {
 public:
  explicit PacketView(std::span<const uint8_t> packet) : p_(packet) {}
  std::span<const uint8_t> bytes() const { return p_; }
  size_t size() const { return p_.size(); }
  uint8_t control() const { return p_[header::kControl]; }
  uint8_t sequence() const { return p_[header::kSequence]; }
  uint8_t ack() const { return p_[header::kAck]; }
  uint8_t session() const { return p_[header::kSession]; }
  bool bare() const { return p_.size() <= kHeaderLength; }
  // The bytes between the header and the payload checksum; empty for a bare header.
  std::span<const uint8_t> payload() const {
    return bare() ? std::span<const uint8_t>{} : p_.subspan(header::kPayload, p_.size() - 10);
  }

 private:
  std::span<const uint8_t> p_;
};

// The raw detect bytes: not a link packet, no length and no checksum.
inline constexpr std::array<uint8_t, 8> kDetectSequence = {0xFF, 0x55, 0x02, 0x00,
                                                           0xEE, 0x10, 0x50, 0x43};
// A report whose first six bytes are these is the device's detect sequence.
inline constexpr size_t kDetectPrefixLength = 6;

// The link parameters announced in the host's synchronisation reply: version 1, 127 packets
// outstanding, 65535 bytes per packet, 1000 ms retransmission, 100 ms cumulative ack, 3
// retransmissions, 1 cumulative ack, session 10 (control, v1) and session 11 (accessory, v1).
inline constexpr std::array<uint8_t, 16> kSyncParameters = {
    0x01, 0x7F, 0xFF, 0xFF, 0x03, 0xE8, 0x00, 0x64, 0x03, 0x01, 0x0A, 0x00, 0x01, 0x0B, 0x02, 0x01};
static_assert(kHeaderLength + kSyncParameters.size() + 1 == kSyncPacketLength);

// ---------------------------------------------------------------------------------------------
// Accessory data payload (session 11): a 2-byte session identifier, then the application
// payload (opcode first). The host always sends 00 01; on receipt the identifier is ignored.

namespace accessory {
inline constexpr size_t kSessionId = 0;  // 2 bytes
inline constexpr size_t kApp = 2;
}  // namespace accessory
inline constexpr std::array<uint8_t, 2> kHostAccessorySessionId = {0x00, 0x01};
// Where the application payload starts in a whole packet.
inline constexpr size_t kAppOffsetInPacket = header::kPayload + accessory::kApp;
// Longest application payload (opcode included) the host puts in one accessory packet.
inline constexpr size_t kMaxHostAppPayload = 52;

// ---------------------------------------------------------------------------------------------
// Control-session messages (session 10): 40 40, message length (6 + the parameters), message
// id, then the parameters. A parameter is its length (counting its 4-byte header), its id and
// its data.

namespace message {
inline constexpr size_t kStart = 0;   // 40 40
inline constexpr size_t kLength = 2;  // 2 bytes, big-endian, counts the whole message
inline constexpr size_t kId = 4;      // 2 bytes, big-endian
inline constexpr size_t kParams = 6;
inline constexpr uint8_t kStartByte = 0x40;
inline constexpr size_t kHeaderLength = 6;

enum Id : uint16_t {
  kStartIdentification = 0x1D00,  // host to device, no parameters
  kIdentification = 0x1D01,       // device to host, parameters 0 to 5
  kIdentificationAccepted = 0x1D02,
  kStartSession = 0xEA00,  // start the accessory data session
};

namespace param {
inline constexpr size_t kLength = 0;  // 2 bytes, big-endian, counts this 4-byte header
inline constexpr size_t kId = 2;      // 2 bytes, big-endian
inline constexpr size_t kData = 4;
inline constexpr size_t kHeaderLength = 4;
}  // namespace param

// Identification parameter ids, each a zero-terminated string.
enum IdentificationParam : uint16_t {
  kName = 0,
  kModel = 1,
  kManufacturer = 2,
  kSerialNumber = 3,
  kFirmwareVersion = 4,
  kHardwareVersion = 5,
};

// The constant field: a message starts with 40 40 and holds at least its header.
inline bool HasStart(std::span<const uint8_t> m) {
  return m.size() >= kHeaderLength && m[kStart] == kStartByte && m[kStart + 1] == kStartByte;
}
inline uint16_t IdOf(std::span<const uint8_t> m) {
  return ReadBe16(m, kId);
}

// The host's three messages, byte for byte.
inline constexpr std::array<uint8_t, 6> kStartIdentificationBytes = {0x40, 0x40, 0x00,
                                                                     0x06, 0x1D, 0x00};
inline constexpr std::array<uint8_t, 6> kIdentificationAcceptedBytes = {0x40, 0x40, 0x00,
                                                                        0x06, 0x1D, 0x02};
// Parameter 0 (length 5): accessory protocol index 0; parameter 1 (length 6): accessory
// session identifier 00 00. Packets of the session then carry 00 01: the two values differ.
inline constexpr std::array<uint8_t, 17> kStartSessionBytes = {0x40, 0x40, 0x00, 0x11, 0xEA, 0x00,
                                                               0x00, 0x05, 0x00, 0x00, 0x00, 0x00,
                                                               0x06, 0x00, 0x01, 0x00, 0x00};

constexpr bool Declares(std::span<const uint8_t> m, uint16_t id) {
  return m.size() >= kHeaderLength && m[kStart] == kStartByte && m[kStart + 1] == kStartByte &&
         ((m[kLength] << 8) | m[kLength + 1]) == static_cast<int>(m.size()) &&
         ((m[kId] << 8) | m[kId + 1]) == id;
}
static_assert(Declares(kStartIdentificationBytes, kStartIdentification));
static_assert(Declares(kIdentificationAcceptedBytes, kIdentificationAccepted));
static_assert(Declares(kStartSessionBytes, kStartSession));
}  // namespace message

// ---------------------------------------------------------------------------------------------
// Application payloads. Byte 0 is the opcode; the layouts below are offsets into the
// application payload, opcode included.

enum Opcode : uint8_t {
  // Commands, host to device.
  kOpSetPara = 0x01,
  kOpGetPara = 0x02,
  kOpSetAdvanced = 0x04,
  kOpSetTexiao = 0x05,
  kOpTryListen = 0x07,
  kOpGetCpSerial = 0x0A,
  kOpUpdateStart = 0x10,
  kOpUpdateErase = 0x11,
  kOpUpdateData = 0x12,
  kOpUpdateOver = 0x13,
  kOpUnlockRequest = 0x14,
  kOpUnlockAnswer = 0x15,
  kOpSelectArea = 0x16,
  kOpSetMix = 0x1A,
  kOpSetCharge = 0x1B,
  kOpSetRepPara = 0x21,
  kOpGetParaName = 0x22,

  // Replies, device to host.
  kReplyBattery = 0x81,
  kReplyParams = 0x83,
  kReplyCpSerial = 0x8A,
  kReplyUnlockWanted = 0x8F,
  kReplyStart = 0x90,
  kReplyErase = 0x91,
  kReplyData = 0x92,
  kReplyOver = 0x93,
  kReplyChallenge = 0x94,
  kReplyUnlock = 0x95,
  kReplySelect = 0x96,
  kReplyPresetNames = 0xA2,
};
inline constexpr uint8_t kFirstFirmwareReply = kReplyUnlockWanted;
inline constexpr uint8_t kLastFirmwareReply = kReplySelect;

inline constexpr size_t kOpcode = 0;  // every application payload

// The records' sizes as they travel (the records themselves are the protocol layer's).
inline constexpr size_t kSettingBytes = 18;
inline constexpr size_t kAdvancedBytes = 23;
inline constexpr size_t kAdvancedLegacyBytes = 20;  // firmware 1.0.1 and older
inline constexpr size_t kTexiaoBytes = 7;
inline constexpr size_t kUnlockChallengeBytes = 12;
inline constexpr size_t kUnlockAnswerBytes = 32;
inline constexpr size_t kFirmwareBlockBytes = 44;
inline constexpr size_t kPresetSlotCount = 6;
inline constexpr size_t kPresetNameBytes = 10;

// --- command layouts ---

namespace getpara {                   // 0x02
inline constexpr size_t kLayout = 1;  // 2 with the 23-byte Advanced record, otherwise 1
inline constexpr size_t kSize = 2;
}  // namespace getpara
namespace setpara {  // 0x01
inline constexpr size_t kRecord = 1;
inline constexpr size_t kSize = 1 + kSettingBytes;
}  // namespace setpara
namespace setadvanced {  // 0x04: older firmware takes 20 bytes; the size stays, zero-filled
inline constexpr size_t kRecord = 1;
inline constexpr size_t kSize = 1 + kAdvancedBytes;
}  // namespace setadvanced
namespace settexiao {  // 0x05
inline constexpr size_t kRecord = 1;
inline constexpr size_t kSize = 1 + kTexiaoBytes;
}  // namespace settexiao
namespace trylisten {                 // 0x07
inline constexpr size_t kEffect = 1;  // 1 to 36
inline constexpr size_t kSize = 2;
}  // namespace trylisten
namespace onoff {  // 0x1A mix and 0x1B charge: 01 FF on, 00 00 off
inline constexpr size_t kFlag = 1;
inline constexpr size_t kMask = 2;
inline constexpr size_t kSize = 3;
inline constexpr std::array<uint8_t, 2> kOn = {0x01, 0xFF};
inline constexpr std::array<uint8_t, 2> kOff = {0x00, 0x00};
}  // namespace onoff
namespace setreppara {                      // 0x21
inline constexpr size_t kSlot = 1;          // 0 to 5
inline constexpr size_t kRecordLength = 2;  // constant 0x12
inline constexpr size_t kNameLength = 3;    // 0 to 10
inline constexpr size_t kRecord = 4;
inline constexpr size_t kName = kRecord + kSettingBytes;
inline constexpr size_t kMinSize = kName;  // plus the name bytes
}  // namespace setreppara
namespace updatestart {                 // 0x10
inline constexpr size_t kLength = 1;    // 4 bytes LE
inline constexpr size_t kChecksum = 5;  // 4 bytes LE
inline constexpr size_t kSize = 9;
}  // namespace updatestart
namespace updatedata {                // 0x12
inline constexpr size_t kOffset = 1;  // 4 bytes LE
inline constexpr size_t kCount = 5;
inline constexpr size_t kData = 6;  // kCount bytes, at most 44
}  // namespace updatedata
namespace selectarea {  // 0x16: area + 1, then the bitwise complement of the area
inline constexpr size_t kAreaPlusOne = 1;
inline constexpr size_t kAreaComplement = 2;
inline constexpr size_t kSize = 3;
}  // namespace selectarea
namespace unlockanswer {  // 0x15
inline constexpr size_t kAnswer = 1;
inline constexpr size_t kSize = 1 + kUnlockAnswerBytes;
}  // namespace unlockanswer
// 0x0A, 0x11, 0x13, 0x14 and 0x22 are the opcode alone.
inline constexpr size_t kBareCommandSize = 1;

// --- reply layouts ---

namespace battery {                  // 0x81
inline constexpr size_t kValue = 1;  // 2 bytes LE, hundredths of a volt
inline constexpr size_t kSize = 3;
}  // namespace battery
namespace params {                            // 0x83
inline constexpr size_t kSettingLength = 1;   // constant 0x12
inline constexpr size_t kAdvancedLength = 2;  // 23 or 20, by firmware level
inline constexpr size_t kTexiaoLength = 3;    // constant 7
inline constexpr size_t kSetting = 4;
inline constexpr size_t kAdvanced = kSetting + kSettingBytes;  // then the Texiao record
inline constexpr size_t SizeFor(size_t advanced_length) {
  return kAdvanced + advanced_length + kTexiaoBytes;
}
}  // namespace params
namespace cpserial {                // 0x8A
inline constexpr size_t kText = 1;  // ends at the first zero byte or after 30 bytes
inline constexpr size_t kMaxText = 30;
}  // namespace cpserial
namespace presetnames {                // 0xA2: bytes 7 to 9 are not read
inline constexpr size_t kLengths = 1;  // one per slot
inline constexpr size_t kNames = 10;
inline constexpr size_t kNameStride = 10;
inline constexpr size_t kSize = kNames + kNameStride * kPresetSlotCount;
inline constexpr size_t NameAt(size_t slot) {
  return kNames + kNameStride * slot;
}
}  // namespace presetnames
namespace outcome {  // 0x90, 0x91, 0x93, 0x95, 0x96
inline constexpr size_t kResult = 1;
inline constexpr uint8_t kSuccess = 1;
inline constexpr size_t kSize = 2;
}  // namespace outcome
namespace challenge {  // 0x94
inline constexpr size_t kChallenge = 1;
inline constexpr size_t kSize = 1 + kUnlockChallengeBytes;
}  // namespace challenge
namespace dataack {                   // 0x92
inline constexpr size_t kStatus = 1;  // 1 taken, 2 send the block again
inline constexpr size_t kOffset = 2;  // 4 bytes LE, where the device stands
inline constexpr size_t kCount = 6;   // bytes the device took
inline constexpr size_t kSize = 7;
inline constexpr uint8_t kTaken = 1;
inline constexpr uint8_t kResend = 2;
}  // namespace dataack

// The opcode table: each command with its payload size (the least, for the ones that carry a
// variable part) and what answers it: a reply opcode, or 0 for the bare link acknowledgement.
struct CommandSpec {
  Opcode opcode;
  const char* name;  // as the simulator logs it
  size_t size;
  bool variable;  // followed by a variable part (name bytes, block bytes)
  uint8_t answer;
};
inline constexpr uint8_t kAnsweredByAck = 0;

inline constexpr CommandSpec kCommands[] = {
    {kOpSetPara, "setpara", setpara::kSize, false, kAnsweredByAck},
    {kOpGetPara, "getpara", getpara::kSize, false, kReplyParams},
    {kOpSetAdvanced, "SetAdvanced", setadvanced::kSize, false, kAnsweredByAck},
    {kOpSetTexiao, "SetTexiao", settexiao::kSize, false, kAnsweredByAck},
    {kOpTryListen, "TryListen", trylisten::kSize, false, kAnsweredByAck},
    {kOpGetCpSerial, "getCpSerial", kBareCommandSize, false, kReplyCpSerial},
    {kOpUpdateStart, "updateStart", updatestart::kSize, false, kReplyStart},
    {kOpUpdateErase, "updateErase", kBareCommandSize, false, kReplyErase},
    {kOpUpdateData, "updateData", updatedata::kData, true, kReplyData},
    {kOpUpdateOver, "updateOver", kBareCommandSize, false, kReplyOver},
    {kOpUnlockRequest, "updateUnlock", kBareCommandSize, false, kReplyChallenge},
    {kOpUnlockAnswer, "updateUnlockCode", unlockanswer::kSize, false, kReplyUnlock},
    {kOpSelectArea, "updateSelect", selectarea::kSize, false, kReplySelect},
    {kOpSetMix, "setmix", onoff::kSize, false, kAnsweredByAck},
    {kOpSetCharge, "setcharge", onoff::kSize, false, kAnsweredByAck},
    {kOpSetRepPara, "SetRepPara", setreppara::kMinSize, true, kAnsweredByAck},
    {kOpGetParaName, "sGetParaName", kBareCommandSize, false, kReplyPresetNames},
};

// nullptr for an opcode that is no command.
constexpr const CommandSpec* FindCommand(uint8_t opcode) {
  for (const CommandSpec& c : kCommands) {
    if (c.opcode == opcode) return &c;
  }
  return nullptr;
}

// Every command fits the host's largest application payload.
static_assert(setreppara::kMinSize + kPresetNameBytes <= kMaxHostAppPayload);
static_assert(updatedata::kData + kFirmwareBlockBytes <= kMaxHostAppPayload);

// Little-endian fields of the application payloads.
inline uint16_t ReadLe16(std::span<const uint8_t> p, size_t at) {
  return static_cast<uint16_t>(p[at] | p[at + 1] << 8);
}
inline uint32_t ReadLe32(std::span<const uint8_t> p, size_t at) {
  return static_cast<uint32_t>(p[at]) | static_cast<uint32_t>(p[at + 1]) << 8 |
         static_cast<uint32_t>(p[at + 2]) << 16 | static_cast<uint32_t>(p[at + 3]) << 24;
}
inline uint32_t ReadLe32(std::span<const uint8_t> p) {
  return ReadLe32(p, 0);
}
inline void WriteLe16(std::span<uint8_t> p, size_t at, uint16_t v) {
  p[at] = static_cast<uint8_t>(v);
  p[at + 1] = static_cast<uint8_t>(v >> 8);
}
inline void WriteLe32(std::span<uint8_t> p, size_t at, uint32_t v) {
  p[at] = static_cast<uint8_t>(v);
  p[at + 1] = static_cast<uint8_t>(v >> 8);
  p[at + 2] = static_cast<uint8_t>(v >> 16);
  p[at + 3] = static_cast<uint8_t>(v >> 24);
}
inline void WriteLe32(uint8_t* out, uint32_t v) {
  WriteLe32(std::span<uint8_t>(out, 4), 0, v);
}

}  // namespace qz3::link
