// The simulated Orbel: what the device does with each packet the host sends, and what it sends
// back. Everything here is driven by HostWrite and Advance; nothing waits or reads a clock.
#include "sim/sim_device.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <initializer_list>

#include "link/link_codec.h"
#include "protocol/device_info.h"
#include "protocol/firmware_checksum.h"
#include "protocol/unlock.h"

namespace qz3::sim {
namespace {

using link::kControlAck;
using link::kControlSyn;
using link::kControlSynAck;
using link::kSessionAccessory;
using link::kSessionControl;
using link::kSessionLink;

// Host packets whose length field is beyond this are not reassembled.
constexpr size_t kMaxHostPacket = 4096;
// Identification texts are cut here so that the message length stays a 16-bit number.
constexpr size_t kMaxIdentificationText = 255;
// The update area of the device.
constexpr uint32_t kUpdateAreaSize = 196608;
// At most this many spontaneous reports come due in one Advance; a longer pause skips ahead.
constexpr int kMaxCatchUp = 100;

using namespace link;  // opcodes and payload layouts
namespace msg = link::message;

constexpr uint8_t kResultWrongAnswer = 0x02;
constexpr uint8_t kResultBadLength = 0x03;
constexpr uint8_t kResultChecksum = 0x04;
constexpr uint8_t kDataStatusOutside = 3;

void AppendHex(std::string& out, std::span<const uint8_t> bytes, size_t limit = 24) {
  char hex[4];
  for (size_t i = 0; i < bytes.size() && i < limit; ++i) {
    std::snprintf(hex, sizeof hex, " %02x", bytes[i]);
    out += hex;
  }
  if (bytes.size() > limit) out += " ...";
}

[[gnu::format(printf, 2, 3)]] void AppendF(std::string& out, const char* format, ...) {
  char text[128];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  out += text;
}

// The 10 bytes the host takes as the serial key: the last 10 characters of the serial number
// (the bytes before its terminating zero). A shorter serial number leaves the leading bytes zero.
std::array<uint8_t, protocol::kSerialKeyLength> SerialKey(std::string_view serial) {
  std::array<uint8_t, protocol::kSerialKeyLength> key{};
  const size_t have = std::min(serial.size(), key.size());
  std::copy(serial.end() - static_cast<std::ptrdiff_t>(have), serial.end(), key.end() - have);
  return key;
}

}  // namespace

SimDevice::SimDevice(SimConfig config) : config_(std::move(config)), rng_(config_.seed) {
  if (config_.preset_settings) {
    preset_records_ = *config_.preset_settings;
  } else {
    preset_records_.fill(config_.setting);
  }
}

// --- reports in ---

void SimDevice::HostWrite(std::span<const uint8_t> report) {
  if (report.size() >= 2) ReceiveReportData(report.subspan(1));
  if (host_report_hook_) host_report_hook_(report);
}

void SimDevice::ReceiveReportData(std::span<const uint8_t> data) {
  // The host's detect sequence restarts the link whenever it comes, also in the middle of a
  // packet that spans several reports.
  if (data.size() >= link::kDetectSequence.size() &&
      std::equal(link::kDetectSequence.begin(), link::kDetectSequence.end(), data.begin())) {
    rx_buffer_.clear();
    rx_expected_ = 0;
    Log("rx detect");
    Answer(kControlSyn, kSessionLink, link::kSyncParameters);
    return;
  }

  if (rx_expected_ != 0) {
    const size_t missing = rx_expected_ - rx_buffer_.size();
    const size_t take = std::min(missing, data.size());
    rx_buffer_.insert(rx_buffer_.end(), data.begin(), data.begin() + static_cast<ptrdiff_t>(take));
    if (rx_buffer_.size() < rx_expected_) return;
    const std::vector<uint8_t> packet = std::move(rx_buffer_);
    rx_buffer_.clear();
    rx_expected_ = 0;
    Receive(packet);
    return;
  }

  if (data.size() < 4 || data[header::kStart] != kStart1 || data[header::kStart + 1] != kStart2) {
    Log("rx report without a packet start (dropped)");
    return;
  }
  const size_t total = link::PacketLengthField(data);
  if (total < link::kHeaderLength || total > kMaxHostPacket) {
    std::string line = "rx packet with length ";
    AppendF(line, "%zu (dropped)", total);
    Log(line);
    return;
  }
  if (total <= data.size()) {
    Receive(data.first(total));
    return;
  }
  rx_buffer_.assign(data.begin(), data.end());
  rx_expected_ = total;
}

void SimDevice::Receive(std::span<const uint8_t> p) {
  if (!link::CheckLinkPacket(p)) {
    std::string line = "rx bad packet:";
    AppendHex(line, p, 12);
    Log(line);
    return;
  }
  const PacketView packet(p);
  const uint8_t control = packet.control();
  const uint8_t seq = packet.sequence();
  const uint8_t session = packet.session();
  const bool repeat =
      have_last_host_seq_ && seq == last_host_seq_ &&
      std::equal(p.begin(), p.end(), last_host_packet_.begin(), last_host_packet_.end());
  last_host_seq_ = seq;
  have_last_host_seq_ = true;
  last_host_packet_.assign(p.begin(), p.end());

  std::string line = "rx ";
  auto finish = [&] {
    AppendF(line, " seq=%u", seq);
    if (repeat) line += " (repeat)";
    Log(line);
  };

  if (packet.bare()) {
    if (control == kControlAck) {
      AppendF(line, "ack seq=%u ack=%u", seq, packet.ack());
      if (session != kSessionLink) AppendF(line, " session=%u", session);
    } else {
      AppendF(line, "bare packet control=%02x session=%u seq=%u (ignored)", control, session, seq);
    }
    Log(line);
    return;
  }
  const auto payload = packet.payload();
  if (control == kControlSynAck && session == kSessionLink && p.size() == link::kSyncPacketLength) {
    line += "sync reply";
    finish();
    SendBareAck();
    return;
  }
  if (control != kControlAck || (session != kSessionControl && session != kSessionAccessory)) {
    AppendF(line, "packet control=%02x session=%u length=%zu (ignored)", control, session,
            p.size());
    finish();
    return;
  }
  if (session == kSessionControl) {
    if (!msg::HasStart(payload)) {
      line += "control message without its start (ignored)";
    } else {
      switch (msg::IdOf(payload)) {
        case msg::kStartIdentification:
          line += "StartIdentification";
          break;
        case msg::kIdentificationAccepted:
          line += "IdentificationAccepted";
          break;
        case msg::kStartSession:
          line += "StartEAProtocolSession";
          break;
        default:
          AppendF(line, "control message %04x (ignored)", msg::IdOf(payload));
          break;
      }
    }
    finish();
    OnControlMessage(payload);
    return;
  }
  // Accessory data: the session identifier (2 bytes), then the application payload.
  if (payload.size() < accessory::kApp) {
    line += "accessory packet too short (ignored)";
    finish();
    return;
  }
  const auto app = payload.subspan(accessory::kApp);
  if (app.empty()) {
    line += "empty accessory packet";
    finish();
    SendBareAck();
    return;
  }
  const uint8_t op = app[kOpcode];
  commands_.push_back(op);
  // The log line is written before the answer so that it reads in the order of events.
  if (const CommandSpec* command = FindCommand(op)) {
    line += command->name;
  } else {
    AppendF(line, "opcode %02x", op);
  }
  switch (op) {
    case kOpUpdateStart:
      if (app.size() >= updatestart::kSize) {
        AppendF(line, " length=%u checksum=%08x", ReadLe32(app, updatestart::kLength),
                ReadLe32(app, updatestart::kChecksum));
      }
      break;
    case kOpUpdateData:
      if (app.size() >= updatedata::kData) {
        AppendF(line, " offset=%u n=%u", ReadLe32(app, updatedata::kOffset),
                app[updatedata::kCount]);
      }
      break;
    default:
      AppendHex(line, app.subspan(1));
      break;
  }
  finish();
  OnApplication(app);
}

void SimDevice::OnControlMessage(std::span<const uint8_t> message) {
  if (!msg::HasStart(message)) return;
  switch (msg::IdOf(message)) {
    case msg::kStartIdentification:
      SendIdentification();
      break;
    case msg::kIdentificationAccepted:
    case msg::kStartSession:
      SendBareAck();
      break;
    default:
      break;  // nothing else is asked of the device on the control session
  }
}

void SimDevice::SendIdentification() {
  const std::string* texts[] = {&config_.name,
                                &config_.model,
                                &config_.manufacturer,
                                &config_.serial_number,
                                &config_.firmware_version,
                                &config_.hardware_version};
  static_assert(msg::kName == 0 && msg::kHardwareVersion == 5, "texts are in parameter order");
  std::vector<uint8_t> message(msg::kHeaderLength);
  message[msg::kStart] = msg::kStartByte;
  message[msg::kStart + 1] = msg::kStartByte;
  WriteBe16(message, msg::kId, msg::kIdentification);
  uint16_t id = msg::kName;
  for (const std::string* text : texts) {
    const size_t n = std::min(text->size(), kMaxIdentificationText);
    const size_t at = message.size();
    message.resize(at + msg::param::kHeaderLength);
    WriteBe16(message, at + msg::param::kLength,
              static_cast<uint16_t>(msg::param::kHeaderLength + n + 1));
    WriteBe16(message, at + msg::param::kId, id);
    message.insert(message.end(), text->begin(), text->begin() + static_cast<ptrdiff_t>(n));
    message.push_back(0);
    ++id;
  }
  WriteBe16(message, msg::kLength, static_cast<uint16_t>(message.size()));
  Answer(kControlAck, kSessionControl, message);
}

// --- application commands ---

bool SimDevice::ExtendedAdvanced() const {
  return protocol::FirmwareNewerThan(config_.firmware_version, protocol::kExtendedRecordsFirmware);
}

void SimDevice::OnApplication(std::span<const uint8_t> app) {
  switch (app[kOpcode]) {
    case kOpGetCpSerial: {
      std::array<uint8_t, cpserial::kText + cpserial::kMaxText> reply{kReplyCpSerial};
      const size_t n = std::min(config_.cp_serial.size(), cpserial::kMaxText);
      std::copy_n(config_.cp_serial.begin(), n, reply.begin() + cpserial::kText);
      AnswerApp(reply);
      return;
    }
    case kOpGetParaName: {
      std::array<uint8_t, presetnames::kSize> reply{kReplyPresetNames};
      for (size_t i = 0; i < kPresetSlotCount; ++i) {
        const std::string& name = config_.preset_names[i];
        const size_t n = std::min(name.size(), kPresetNameBytes);
        reply[presetnames::kLengths + i] = static_cast<uint8_t>(n);
        std::copy_n(name.begin(), n,
                    reply.begin() + static_cast<ptrdiff_t>(presetnames::NameAt(i)));
      }
      AnswerApp(reply);
      return;
    }
    case kOpGetPara:
      // The same report the device also sends on its own.
      if (!config_.silent && !config_.params_silent) SendParams();
      return;
    case kOpSetPara:
      if (app.size() >= setpara::kSize) {
        protocol::SettingRecord r{};
        std::copy_n(app.begin() + setpara::kRecord, r.size(), r.begin());
        if (protocol::ValidateSetting(r) == 0) config_.setting = r;
      }
      break;
    case kOpSetAdvanced: {
      // Older firmware takes only the first 20 bytes; the last three stay as they were.
      const size_t n =
          ExtendedAdvanced() ? protocol::kAdvancedLength : protocol::kAdvancedLegacyLength;
      if (app.size() >= setadvanced::kRecord + n) {
        protocol::AdvancedRecord r = config_.advanced;
        std::copy_n(app.begin() + setadvanced::kRecord, n, r.begin());
        if (protocol::ValidateAdvanced(r, ExtendedAdvanced()) != 0) break;
        // Switching to another quick preset loads that preset's effect settings.
        const uint8_t slot = r[protocol::advanced::effectState];
        if (config_.preset_settings && slot < kPresetSlotCount &&
            slot != config_.advanced[protocol::advanced::effectState]) {
          config_.setting = preset_records_[slot];
        }
        config_.advanced = r;
      }
      break;
    }
    case kOpSetTexiao:
      if (app.size() >= settexiao::kSize) {
        protocol::TexiaoRecord r{};
        std::copy_n(app.begin() + settexiao::kRecord, r.size(), r.begin());
        if (protocol::ValidateTexiao(r) == 0) config_.texiao = r;
      }
      break;
    case kOpTryListen:
      if (app.size() >= trylisten::kSize && app[trylisten::kEffect] >= 1 &&
          app[trylisten::kEffect] <= protocol::kClipCount) {
        try_listen_ = app[trylisten::kEffect];
      }
      break;
    case kOpSetMix:
    case kOpSetCharge:
      if (app.size() >= onoff::kSize) {
        uint8_t& target = app[kOpcode] == kOpSetMix ? mix_ : charge_;
        const auto flag = app.subspan(onoff::kFlag, 2);
        if (std::ranges::equal(flag, onoff::kOn)) target = 1;
        if (std::ranges::equal(flag, onoff::kOff)) target = 0;
      }
      break;
    case kOpSetRepPara: {
      // The record length is the command's constant field.
      if (app.size() < setreppara::kRecord) break;
      const size_t slot = app[setreppara::kSlot];
      const size_t n = app[setreppara::kNameLength];
      if (slot >= kPresetSlotCount || app[setreppara::kRecordLength] != kSettingBytes ||
          n > kPresetNameBytes || app.size() < setreppara::kName + n) {
        break;
      }
      protocol::SettingRecord r{};
      std::copy_n(app.begin() + setreppara::kRecord, r.size(), r.begin());
      if (protocol::ValidateSetting(r) == 0) preset_records_[slot] = r;
      const auto name = app.subspan(setreppara::kName, n);
      config_.preset_names[slot].assign(name.begin(), name.end());
      break;
    }
    case kOpUpdateStart:
    case kOpUpdateErase:
    case kOpUpdateData:
    case kOpUpdateOver:
    case kOpUnlockRequest:
    case kOpUnlockAnswer:
    case kOpSelectArea:
      OnFirmware(app);
      return;
    default:
      break;
  }
  // Commands without a reply of their own, and unknown ones, get the bare acknowledgement.
  SendBareAck();
}

void SimDevice::OnFirmware(std::span<const uint8_t> app) {
  switch (app[kOpcode]) {
    case kOpUnlockRequest:
      // A request re-sent with the same sequence number (its challenge was lost on the way)
      // gets the same challenge, so that an answer to either one is right.
      if (!have_challenge_ || challenge_seq_ != last_host_seq_) {
        for (uint8_t& b : challenge_) b = static_cast<uint8_t>(rng_());
        have_challenge_ = true;
        challenge_seq_ = last_host_seq_;
      }
      {
        std::array<uint8_t, challenge::kSize> reply{kReplyChallenge};
        std::copy(challenge_.begin(), challenge_.end(), reply.begin() + challenge::kChallenge);
        AnswerApp(reply);
      }
      return;
    case kOpUnlockAnswer: {
      const auto key = SerialKey(config_.serial_number);
      bool right = false;
      if (have_challenge_ && app.size() >= unlockanswer::kSize) {
        // Without libcrypto no answer can be checked, so none is right.
        const auto expected = protocol::UnlockAnswer(key, challenge_);
        right = expected &&
                std::equal(expected->begin(), expected->end(), app.begin() + unlockanswer::kAnswer);
      }
      if (right) {
        if (config_.unlock_result == 1) unlocked_ = true;
        AnswerApp({kReplyUnlock, config_.unlock_result});
      } else {
        AnswerApp({kReplyUnlock, kResultWrongAnswer});
      }
      return;
    }
    case kOpSelectArea: {
      // Area a travels as a + 1 and ~a; bytes that do not agree name no area.
      const bool consistent =
          app.size() >= selectarea::kSize &&
          app[selectarea::kAreaPlusOne] ==
              static_cast<uint8_t>(static_cast<uint8_t>(~app[selectarea::kAreaComplement]) + 1);
      AnswerApp({kReplySelect, consistent ? config_.select_result : kResultWrongAnswer});
      return;
    }
    case kOpUpdateStart: {
      if (config_.unlock_required && !unlocked_) {
        AnswerApp({kReplyUnlockWanted});
        return;
      }
      if (app.size() < updatestart::kSize) {
        AnswerApp({kReplyStart, kResultBadLength});
        return;
      }
      const uint32_t length = ReadLe32(app, updatestart::kLength);
      if (length == 0 || length > kUpdateAreaSize) {
        AnswerApp({kReplyStart, kResultBadLength});
        return;
      }
      if (config_.start_result == 1) {
        announced_length_ = length;
        announced_checksum_ = ReadLe32(app, updatestart::kChecksum);
        image_.clear();
        written_.assign(length, false);
        written_count_ = 0;
        image_confirmed_ = false;
        blocks_received_ = 0;
      }
      AnswerApp({kReplyStart, config_.start_result});
      return;
    }
    case kOpUpdateErase:
      if (config_.erase_result == 1) {
        image_.clear();
        written_.assign(written_.size(), false);
        written_count_ = 0;
        image_confirmed_ = false;
      }
      AnswerApp({kReplyErase, config_.erase_result});
      return;
    case kOpUpdateData:
      OnData(app);
      return;
    case kOpUpdateOver: {
      const bool complete = announced_length_ > 0 && written_count_ == announced_length_ &&
                            image_.size() == announced_length_;
      const bool matches = complete && protocol::FirmwareChecksum(image_) == announced_checksum_;
      if (!matches) {
        AnswerApp({kReplyOver, kResultChecksum});
        return;
      }
      if (config_.over_result == 1) {
        image_confirmed_ = true;
        pending_firmware_version_ = config_.flashed_firmware_version;
      }
      AnswerApp({kReplyOver, config_.over_result});
      return;
    }
    default:
      return;
  }
}

void SimDevice::OnData(std::span<const uint8_t> app) {
  ++blocks_received_;
  uint32_t offset = 0;
  size_t n = 0;
  uint8_t status = dataack::kTaken;
  if (app.size() < updatedata::kData) {
    status = kDataStatusOutside;
  } else {
    offset = ReadLe32(app, updatedata::kOffset);
    n = app[updatedata::kCount];
    if (app.size() < updatedata::kData + n || offset > announced_length_ ||
        n > announced_length_ - offset) {
      status = kDataStatusOutside;
    } else if (config_.data_other_status != 0) {
      status = static_cast<uint8_t>(config_.data_other_status);
    } else if (config_.data_status2_every > 0 &&
               blocks_received_ % config_.data_status2_every == 0) {
      status = dataack::kResend;
    }
  }

  size_t taken = 0;
  if (status == dataack::kTaken) {
    // The device takes the block less the configured shortfall; the host goes on from where
    // the device says it stopped, so the rest comes again in the next block. A block no longer
    // than the shortfall is taken whole, or the last bytes of an image could never be written.
    const size_t shortfall = static_cast<size_t>(std::max(config_.data_count_shortfall, 0));
    taken = n > shortfall ? n - shortfall : n;
    const size_t end = offset + taken;
    if (image_.size() < end) image_.resize(end, 0);
    std::copy_n(app.begin() + updatedata::kData, taken, image_.begin() + offset);
    for (size_t i = offset; i < end; ++i) {
      if (!written_[i]) {
        written_[i] = true;
        ++written_count_;
      }
    }
  }
  if (config_.data_silent) return;

  std::array<uint8_t, dataack::kSize> reply{kReplyData};
  reply[dataack::kStatus] = status;
  WriteLe32(reply, dataack::kOffset, offset);
  reply[dataack::kCount] = static_cast<uint8_t>(taken);
  AnswerApp(reply);
}

// --- reports out ---

void SimDevice::SendBareAck() {
  Answer(kControlAck, kSessionLink, {});
}

void SimDevice::AnswerApp(std::initializer_list<uint8_t> app) {
  AnswerApp(std::span<const uint8_t>(app.begin(), app.size()));
}

void SimDevice::AnswerApp(std::span<const uint8_t> app) {
  if (config_.silent) return;
  SendApp(app);
}

void SimDevice::SendApp(std::span<const uint8_t> app) {
  // The device's replies carry the same session identifier as the host's packets.
  std::vector<uint8_t> payload(kHostAccessorySessionId.begin(), kHostAccessorySessionId.end());
  payload.insert(payload.end(), app.begin(), app.end());
  Send(kControlAck, kSessionAccessory, payload);
}

void SimDevice::Answer(uint8_t control, uint8_t session, std::span<const uint8_t> payload) {
  if (config_.silent) return;
  Send(control, session, payload);
}

void SimDevice::Send(uint8_t control, uint8_t session, std::span<const uint8_t> payload) {
  const uint8_t seq = seq_;
  std::vector<uint8_t> packet = link::BuildPacket(control, seq, last_host_seq_, session, payload);
  seq_ = seq_ == 255 ? 1 : static_cast<uint8_t>(seq_ + 1);

  // Three draws per packet whatever the outcome, so that one fault's probability does not
  // shift the others' sequence.
  bool drop = false;
  bool repeat = false;
  bool corrupt = false;
  if (config_.drop > 0 || config_.repeat > 0 || config_.corrupt > 0) {
    drop = Chance(config_.drop);
    repeat = Chance(config_.repeat);
    corrupt = Chance(config_.corrupt);
  }
  // Drawn only when asked for, so the sequences of the other faults stay as they were.
  const bool split = config_.split > 0 && Chance(config_.split);
  std::string line;
  if (drop) {
    AppendF(line, "fault: packet seq=%u dropped", seq);
    Log(line);
    return;
  }
  if (corrupt) {
    // Never the start bytes or the length: the packet must still be framed as sent, and fail
    // only its checksum. Any single-byte change breaks the sum that covers the byte.
    const size_t at = 4 + rng_() % (packet.size() - 4);
    packet[at] ^= 0xFF;
    AppendF(line, "fault: packet seq=%u corrupted at byte %zu", seq, at);
    Log(line);
  }
  if (repeat) {
    line.clear();
    AppendF(line, "fault: packet seq=%u repeated", seq);
    Log(line);
  }
  if (split) {
    line.clear();
    AppendF(line, "fault: packet seq=%u split", seq);
    Log(line);
    QueueSplit(packet, repeat);
    return;
  }
  Queue(packet, repeat);
}

void SimDevice::QueueSplit(std::span<const uint8_t> bytes, bool repeat) {
  // The first piece carries at least the start bytes and the length; every piece fits a report.
  const size_t per_report = std::max<size_t>(config_.input_report_length, 5) - 1;
  std::vector<Report> group;
  for (size_t at = 0; at < bytes.size();) {
    const size_t rest = bytes.size() - at;
    const size_t low = at == 0 ? std::min<size_t>(4, rest) : 1;
    const size_t high = std::min(per_report, at == 0 && rest > 4 ? rest - 1 : rest);
    const size_t n = low + rng_() % (high - low + 1);
    Report report(n + 1, 0);
    std::copy_n(bytes.begin() + static_cast<ptrdiff_t>(at), n, report.begin() + 1);
    group.push_back(report);
    if (repeat) group.push_back(std::move(report));
    at += n;
  }
  outbox_.push_back(std::move(group));
}

void SimDevice::Queue(std::span<const uint8_t> bytes, bool repeat) {
  const size_t report_length = std::max<size_t>(config_.input_report_length, 2);
  const size_t per_report = report_length - 1;
  std::vector<Report> group;
  for (size_t at = 0; at < bytes.size(); at += per_report) {
    Report report(report_length, 0);
    const size_t n = std::min(per_report, bytes.size() - at);
    std::copy_n(bytes.begin() + static_cast<ptrdiff_t>(at), n, report.begin() + 1);
    group.push_back(report);
    if (repeat) group.push_back(std::move(report));
  }
  outbox_.push_back(std::move(group));
}

bool SimDevice::Chance(double probability) {
  // Uniform in [0, 1) straight from the generator, the same on every standard library.
  const double u = static_cast<double>(rng_()) / 4294967296.0;
  return u < probability;
}

void SimDevice::Log(std::string_view line) {
  if (log_) log_(line);
}

std::vector<std::vector<uint8_t>> SimDevice::TakeReports() {
  std::vector<std::vector<uint8_t>> reports;
  for (auto& group : outbox_) {
    for (auto& report : group) reports.push_back(std::move(report));
  }
  outbox_.clear();
  return reports;
}

std::vector<std::vector<std::vector<uint8_t>>> SimDevice::TakeReportGroups() {
  auto groups = std::move(outbox_);
  outbox_.clear();
  return groups;
}

void SimDevice::SendDetect() {
  Queue(link::kDetectSequence, false);
}

void SimDevice::SendBattery() {
  std::array<uint8_t, battery::kSize> reply{kReplyBattery};
  WriteLe16(reply, battery::kValue, config_.battery);
  SendApp(reply);
}

void SimDevice::SendParams() {
  const bool extended = ExtendedAdvanced();
  const size_t advanced_length =
      extended ? protocol::kAdvancedLength : protocol::kAdvancedLegacyLength;
  std::vector<uint8_t> reply(params::SizeFor(advanced_length));
  reply[kOpcode] = kReplyParams;
  reply[params::kSettingLength] = static_cast<uint8_t>(kSettingBytes);
  reply[params::kAdvancedLength] = static_cast<uint8_t>(advanced_length);
  reply[params::kTexiaoLength] = static_cast<uint8_t>(kTexiaoBytes);
  auto at =
      std::copy(config_.setting.begin(), config_.setting.end(), reply.begin() + params::kSetting);
  at = std::copy_n(config_.advanced.begin(), advanced_length, at);
  std::copy(config_.texiao.begin(), config_.texiao.end(), at);
  SendApp(reply);
}

// --- time ---

void SimDevice::Advance(std::chrono::milliseconds elapsed) {
  using std::chrono::milliseconds;
  if (elapsed.count() < 0) return;
  const milliseconds before = now_;
  now_ += elapsed;

  struct Periodic {
    milliseconds period;
    milliseconds* due;
    void (SimDevice::*send)();
  };
  Periodic kinds[] = {{config_.battery_period, &battery_due_, &SimDevice::SendBattery},
                      {config_.params_period, &params_due_, &SimDevice::SendParams}};
  for (Periodic& kind : kinds) {
    if (kind.period.count() <= 0) {
      *kind.due = milliseconds{-1};
    } else if (kind.due->count() < 0) {
      *kind.due = before + kind.period;  // a period set since the last Advance starts now
    }
  }
  // Reports fall due in time order, the battery first when both fall at the same moment.
  for (int sent = 0; sent < kMaxCatchUp; ++sent) {
    Periodic* next = nullptr;
    for (Periodic& kind : kinds) {
      if (kind.due->count() >= 0 && *kind.due <= now_ && (!next || *kind.due < *next->due)) {
        next = &kind;
      }
    }
    if (!next) break;
    (this->*next->send)();
    *next->due += next->period;
  }
  for (Periodic& kind : kinds) {
    if (kind.due->count() >= 0 && *kind.due <= now_) *kind.due = now_ + kind.period;
  }
}

std::optional<std::chrono::milliseconds> SimDevice::TimeToNextSpontaneous() const {
  std::optional<std::chrono::milliseconds> next;
  auto consider = [&](std::chrono::milliseconds period, std::chrono::milliseconds due) {
    if (period.count() <= 0) return;
    const auto left = due.count() < 0 ? period : std::max(due - now_, std::chrono::milliseconds{0});
    if (!next || left < *next) next = left;
  };
  consider(config_.battery_period, battery_due_);
  consider(config_.params_period, params_due_);
  return next;
}

void SimDevice::Reconnect() {
  outbox_.clear();
  rx_buffer_.clear();
  rx_expected_ = 0;
  last_host_packet_.clear();
  seq_ = 1;
  last_host_seq_ = 0;
  have_last_host_seq_ = false;
  battery_due_ = std::chrono::milliseconds{-1};
  params_due_ = std::chrono::milliseconds{-1};
  // The unlock holds for one connection only.
  unlocked_ = false;
  have_challenge_ = false;
  if (!pending_firmware_version_.empty()) {
    config_.firmware_version = pending_firmware_version_;
    pending_firmware_version_.clear();
  }
}

}  // namespace qz3::sim
