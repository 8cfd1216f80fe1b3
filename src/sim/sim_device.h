// A simulated Orbel: the device side of the link, bring-up, commands and firmware flashing.
//
// The model owns no thread, socket or clock. Its owner hands it each output report the host
// writes (HostWrite), lets simulated time pass (Advance), and takes the input reports the device
// has to send (TakeReports). The same model serves the in-process tests and the qz3-sim tool.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/records.h"

namespace qz3::sim {

struct SimConfig {
  // Identification texts, sent as zero-terminated GBK byte strings.
  std::string name = "Orbel";
  std::string model = "QZ3";
  std::string manufacturer = "Velmar";
  std::string serial_number = "QZ3A24120001";  // 12 bytes: the serial key is its last 10
  std::string firmware_version = "1.0.2";
  std::string hardware_version = "1.0";
  std::string cp_serial = "CP2412000001";
  // The version reported at the next identification after a confirmed firmware write.
  std::string flashed_firmware_version = "1.0.3";

  uint16_t input_report_length = 65;   // report-id byte included
  uint16_t output_report_length = 65;  // report-id byte included

  protocol::SettingRecord setting = {8,  8, 1,  5,  10, 10, 0,  12, 0,
                                     10, 1, 24, 24, 24, 24, 24, 24, 24};
  protocol::AdvancedRecord advanced = {0, 12, 12, 12, 12, 0, 4, 4, 4, 0, 0, 10,
                                       1, 0,  0,  0,  0,  0, 0, 0, 0, 8, 8};
  protocol::TexiaoRecord texiao = {5, 1, 2, 3, 4, 5, 6};
  // Quick preset names, GBK, at most 10 bytes each.
  std::array<std::string, 6> preset_names = {"KTV", "Live", "Talk", "Sing", "Echo", "Warm"};
  // The Setting record of each quick preset, which the device takes when the host switches to
  // that preset (effectState). Empty: every preset holds `setting`, and a switch leaves the
  // Setting record as it is.
  std::optional<std::array<protocol::SettingRecord, 6>> preset_settings;
  uint16_t battery = 410;  // hundredths of a volt

  // Spontaneous reports; 0 turns them off.
  std::chrono::milliseconds battery_period{0};
  std::chrono::milliseconds params_period{0};

  // Fault injection, applied to every packet the device sends (probabilities 0 to 1), from a
  // seeded generator so a run can be repeated exactly.
  uint32_t seed = 1;
  double drop = 0;             // the packet is not sent
  double repeat = 0;           // every report of the packet is sent twice in a row
  double corrupt = 0;          // one byte of the packet is altered (its checksum then fails)
  double split = 0;            // the packet goes out in pieces cut at random points, each piece a
                               // report of its own, shorter than the input report length (the
                               // first piece holds the length field, so the host reassembles it)
  bool silent = false;         // the device reads but never answers (it still reports on its own)
  bool params_silent = false;  // GetPara is never answered (the other commands are)

  // Firmware writing.
  bool unlock_required = false;  // answer the start command with 0x8F until unlocked
  int data_count_shortfall = 0;  // take and report this many bytes fewer than a block carried
                                 // (a block no longer than this is taken whole)
  int data_status2_every = 0;    // every n-th block is answered with status 2 (0: never)
  int data_other_status = 0;     // when not 0, every block is answered with this status
  bool data_silent = false;      // blocks are taken but never acknowledged
  // Results of the firmware replies; 1 is success.
  uint8_t unlock_result = 1;  // 0x95 (a wrong unlock answer always gives 0x02)
  uint8_t select_result = 1;  // 0x96
  uint8_t start_result = 1;   // 0x90 (a length over the update area always gives 0x03)
  uint8_t erase_result = 1;   // 0x91
  uint8_t over_result = 1;    // 0x93 (a checksum mismatch always gives 0x04)
};

class SimDevice {
 public:
  explicit SimDevice(SimConfig config = {});

  // One output report as the host wrote it, report id first.
  void HostWrite(std::span<const uint8_t> report);
  // Lets simulated time pass; spontaneous reports fall due.
  void Advance(std::chrono::milliseconds elapsed);
  // The input reports waiting for the host, oldest first, each of the input report length (a
  // piece of a split packet: shorter) with the report id 0 first. Taking them empties the queue.
  std::vector<std::vector<uint8_t>> TakeReports();
  // The same reports grouped by the packet they carry (a packet longer than one report, or one
  // sent twice by the repeat fault, gives a group of several), so that a server can space the
  // reports of one packet apart. Taking them empties the queue.
  std::vector<std::vector<std::vector<uint8_t>>> TakeReportGroups();
  // Simulated time until the next spontaneous report falls due; nullopt when none is scheduled.
  std::optional<std::chrono::milliseconds> TimeToNextSpontaneous() const;

  // Reports the device sends on its own. The detect sequence is not a packet: it has no
  // sequence number and no fault is applied to it.
  void SendDetect();
  void SendBattery();
  void SendParams();
  // A new connection: forgets the link state (as a device does when the host reopens it) and
  // the firmware unlock, drops the reports not yet taken, and applies a firmware version
  // confirmed by an earlier write. The records, switches and the written image stay.
  void Reconnect();

  const SimConfig& config() const { return config_; }
  SimConfig& mutable_config() { return config_; }
  const protocol::SettingRecord& setting() const { return config_.setting; }
  const protocol::AdvancedRecord& advanced() const { return config_.advanced; }
  const protocol::TexiaoRecord& texiao() const { return config_.texiao; }
  const std::string& firmware_version() const { return config_.firmware_version; }
  uint8_t mix_switch() const { return mix_; }
  uint8_t charge_switch() const { return charge_; }
  int last_try_listen() const { return try_listen_; }  // 0 until asked
  // The image as written so far by data blocks, and whether the over command confirmed it.
  const std::vector<uint8_t>& image() const { return image_; }
  bool image_confirmed() const { return image_confirmed_; }
  bool unlocked() const { return unlocked_; }
  int blocks_received() const { return blocks_received_; }
  // Opcodes of the application commands received, in order (repeats included).
  const std::vector<uint8_t>& commands() const { return commands_; }
  // The Setting record stored with each quick preset by SetRepPara (the configured one until
  // one is stored); the names are config().preset_names.
  const std::array<protocol::SettingRecord, 6>& preset_records() const { return preset_records_; }

  // One line per packet received, for the tool's --log.
  void set_log(std::function<void(std::string_view)> log) { log_ = std::move(log); }
  // Called with every output report after the device has taken it (HostWrite), for the tool's
  // --record and --state-log.
  void set_host_report_hook(std::function<void(std::span<const uint8_t>)> hook) {
    host_report_hook_ = std::move(hook);
  }

 private:
  using Report = std::vector<uint8_t>;

  void ReceiveReportData(std::span<const uint8_t> data);
  void Receive(std::span<const uint8_t> packet);
  void OnControlMessage(std::span<const uint8_t> message);
  void OnApplication(std::span<const uint8_t> app);
  void OnFirmware(std::span<const uint8_t> app);
  void OnData(std::span<const uint8_t> app);
  void SendIdentification();
  void SendBareAck();
  // Builds a packet with the next sequence number and byte 6 the host's last sequence number,
  // applies the faults and queues its reports.
  void Send(uint8_t control, uint8_t session, std::span<const uint8_t> payload);
  // Send for answers to the host, which a silent device leaves out.
  void Answer(uint8_t control, uint8_t session, std::span<const uint8_t> payload);
  void AnswerApp(std::initializer_list<uint8_t> app);
  void AnswerApp(std::span<const uint8_t> app);
  // An application payload in an accessory packet, also from a silent device.
  void SendApp(std::span<const uint8_t> app);
  void Queue(std::span<const uint8_t> bytes, bool repeat);
  void QueueSplit(std::span<const uint8_t> bytes, bool repeat);
  bool Chance(double probability);
  void Log(std::string_view line);
  bool ExtendedAdvanced() const;

  SimConfig config_;
  std::mt19937 rng_;
  std::vector<std::vector<Report>> outbox_;
  // Reassembly of host packets longer than one report.
  std::vector<uint8_t> rx_buffer_;
  size_t rx_expected_ = 0;  // 0: the next report starts a packet
  std::vector<uint8_t> last_host_packet_;
  uint8_t seq_ = 1;
  uint8_t last_host_seq_ = 0;
  bool have_last_host_seq_ = false;
  // Simulated clock and the due times of the spontaneous reports (negative: not scheduled).
  std::chrono::milliseconds now_{0};
  std::chrono::milliseconds battery_due_{-1};
  std::chrono::milliseconds params_due_{-1};
  uint8_t mix_ = 0;
  uint8_t charge_ = 0;
  int try_listen_ = 0;
  std::array<protocol::SettingRecord, 6> preset_records_{};
  // Firmware writing.
  bool unlocked_ = false;
  bool have_challenge_ = false;
  uint8_t challenge_seq_ = 0;  // host sequence number of the request that drew the challenge
  std::array<uint8_t, 12> challenge_{};
  uint32_t announced_length_ = 0;
  uint32_t announced_checksum_ = 0;
  std::vector<uint8_t> image_;
  std::vector<bool> written_;  // which bytes of the announced length a block has filled
  size_t written_count_ = 0;
  bool image_confirmed_ = false;
  int blocks_received_ = 0;
  std::string pending_firmware_version_;
  std::vector<uint8_t> commands_;
  std::function<void(std::string_view)> log_;
  std::function<void(std::span<const uint8_t>)> host_report_hook_;
};

}  // namespace qz3::sim
