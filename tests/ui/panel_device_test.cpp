// The window live with a simulated Orbel over the virtual bus: the device's values on the
// controls, the user's changes to the device, the notifications, and the device going away.
#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <algorithm>
#include <array>
#include <span>
#include <string>

#include "model/value_rules.h"
#include "protocol/firmware_checksum.h"
#include "text/gbk.h"
#include "ui_test_support.h"

namespace qz3::uitest {
namespace {

namespace set = protocol::setting;
namespace adv = protocol::advanced;

using LabelTexts = std::vector<std::pair<int, QString>>;
using States = std::vector<std::pair<int, bool>>;

// A device whose records set every switch the other way from the defaults, and every slider
// away from its middle.
sim::SimConfig BusyDevice() {
  // The records here depart from the simulator's defaults, while every other SimConfig field
  // (firmware version, name, battery, preset names) keeps its default-constructed value.
  sim::SimConfig c;
  // Setting values; the trace in parameterReportIsDumped names each one. Tone 11 shows as "B" and
  // cent 20 as "20", and band gains 0 and 48 show as -24 and 24, the two ends of the label range.
  c.setting = {16, 0, 6, 1, 3, 17, 1, 0, 11, 20, 0, 0, 48, 24, 30, 18, 1, 47};
  // Advanced values: monitor 16, mic 0, music 5 and live 24, ducking on with threshold 1, speed 8
  // and level 5, and power-off on with time 20. micSwitch 2 is the front microphone and the
  // denoise pair is 16 and 3.
  c.advanced = {0, 16, 0, 5, 24, 1, 1, 8, 5, 1, 1, 20, 1, 0, 2, 0, 0, 0, 1, 0, 1, 16, 3};
  // The effect pad record: volume 9, shown on the host effect volume label, then six pad clip
  // indices 1 to 6.
  c.texiao = {9, 1, 2, 3, 4, 5, 6};
  return c;
}

}  // namespace
}  // namespace qz3::uitest

// QTest::addColumn and QFETCH need these types registered with the meta-type system; LabelTexts
// pairs a label id with its expected text, States pairs a control id with an expected enabled or
// checked flag.
Q_DECLARE_METATYPE(qz3::sim::SimConfig)
Q_DECLARE_METATYPE(qz3::uitest::LabelTexts)
Q_DECLARE_METATYPE(qz3::uitest::States)

namespace qz3::uitest {

// Each private slot is a test function, run in order by QTest, and each _data slot feeds rows to
// the slot of the same name. Every test builds its own SimBus, plugs a simulated device into it,
// opens a Panel on the bus's URI and drives the real window, checking the device's records through
// the bus and the window's controls through the panel.
class PanelDeviceTest : public QObject {
  Q_OBJECT

  PanelHome home_;  // no para.bin: the effect list holds the built-in presets only

 private slots:
  // Each row gives a device, the texts some labels must show, which controls are enabled, which
  // are checked, and whether the session was started before the window was built.
  void firstReportShowsTheDevice_data() {
    QTest::addColumn<sim::SimConfig>("config");
    QTest::addColumn<LabelTexts>("labels");
    QTest::addColumn<States>("enabled");
    QTest::addColumn<States>("checked");
    QTest::addColumn<bool>("started");

    // The untouched device: the equaliser is on, so its bands are enabled, and effect off is
    // chosen, so tone, cent and pitch are greyed.
    QTest::newRow("defaults")
        << sim::SimConfig{}
        << LabelTexts{{ctl::kReverbVolumeLabel, "8"},  {ctl::kReverbWetLabel, "8"},
                      {ctl::kReverbTypeLabel, "1"},    {ctl::kReverbDelayLabel, "5"},
                      {ctl::kHpfCutoffLabel, "10"},    {ctl::kLpfCutoffLabel, "10"},
                      {ctl::kEffectToneLabel, "C"},    {ctl::kToneCentLabel, "10"},
                      {ctl::kEffectPitchLabel, "0"},   {ctl::kEqGain0Label, "0"},
                      {ctl::kEqGain6Label, "0"},       {ctl::kMonitorVolumeLabel, "12"},
                      {ctl::kLiveVolumeLabel, "12"},   {ctl::kDodgeThresholdLabel, "4"},
                      {ctl::kPowerOffTimeLabel, "10"}, {ctl::kDenoiseRangeLabel, "8"},
                      {ctl::kNoiseFloorLabel, "8"},    {ctl::kHostEffectVolumeLabel, "5"}}
        << States{{ctl::kEqGain0, true},       {ctl::kEqGain6, true},
                  {ctl::kEffectTone, false},   {ctl::kToneCent, false},
                  {ctl::kEffectPitch, false},  {ctl::kDodgeThreshold, false},
                  {ctl::kDodgeLevel, false},   {ctl::kPowerOffTime, false},
                  {ctl::kDenoiseSwitch, true}, {ctl::kDenoiseRange, false},
                  {ctl::kNoiseFloor, false},   {ctl::kStereoMix, true},
                  {ctl::kDeletePreset, false}, {ctl::kUpdateButton, false}}
        << States{{ctl::kEqSwitch, true},       {ctl::kDodgeSwitch, false},
                  {ctl::kAutoPowerOff, false},  {ctl::kPromptTone, true},
                  {ctl::kEarReturn, false},     {ctl::kAccompany, false},
                  {ctl::kDenoiseSwitch, false}, {ctl::kEffectOff, true},
                  {ctl::kMicAuto, true}}
        << false;
    // The busy device is run twice, once connected by the window and once by a session that
    // already ran its bring-up. Both paths must end with the same controls.
    for (const bool started : {false, true}) {
      QTest::newRow(started ? "busy, opened before the window" : "busy")
          << BusyDevice()
          << LabelTexts{{ctl::kReverbVolumeLabel, "16"},   {ctl::kReverbWetLabel, "0"},
                        {ctl::kReverbTypeLabel, "6"},      {ctl::kReverbDelayLabel, "1"},
                        {ctl::kHpfCutoffLabel, "3"},       {ctl::kLpfCutoffLabel, "17"},
                        {ctl::kEffectToneLabel, "B"},      {ctl::kToneCentLabel, "20"},
                        {ctl::kEffectPitchLabel, "-12"},   {ctl::kEqGain0Label, "-24"},
                        {ctl::kEqGain1Label, "24"},        {ctl::kEqGain2Label, "0"},
                        {ctl::kEqGain3Label, "6"},         {ctl::kEqGain4Label, "-6"},
                        {ctl::kEqGain5Label, "-23"},       {ctl::kEqGain6Label, "23"},
                        {ctl::kMonitorVolumeLabel, "16"},  {ctl::kMicVolumeLabel, "0"},
                        {ctl::kMusicVolumeLabel, "5"},     {ctl::kLiveVolumeLabel, "24"},
                        {ctl::kDodgeThresholdLabel, "1"},  {ctl::kDodgeSpeedLabel, "8"},
                        {ctl::kDodgeLevelLabel, "5"},      {ctl::kPowerOffTimeLabel, "20"},
                        {ctl::kDenoiseRangeLabel, "16"},   {ctl::kNoiseFloorLabel, "3"},
                        {ctl::kHostEffectVolumeLabel, "9"}}
          << States{{ctl::kEqGain0, false},     {ctl::kEqGain6, false},
                    {ctl::kEffectTone, true},   {ctl::kToneCent, true},
                    {ctl::kEffectPitch, false}, {ctl::kDodgeThreshold, true},
                    {ctl::kDodgeSpeed, true},   {ctl::kDodgeLevel, true},
                    {ctl::kPowerOffTime, true}, {ctl::kDenoiseSwitch, true},
                    {ctl::kDenoiseRange, true}, {ctl::kNoiseFloor, true}}
          << States{{ctl::kEqSwitch, false},     {ctl::kDodgeSwitch, true},
                    {ctl::kAutoPowerOff, true},  {ctl::kPromptTone, true},
                    {ctl::kEarReturn, true},     {ctl::kAccompany, true},
                    {ctl::kDenoiseSwitch, true}, {ctl::kEffectTune, true},
                    {ctl::kMicFront, true},      {ctl::kEffectOff, false}}
          << started;
    }
  }

  void firstReportShowsTheDevice() {
    QFETCH(sim::SimConfig, config);
    QFETCH(LabelTexts, labels);
    QFETCH(States, enabled);
    QFETCH(States, checked);
    QFETCH(bool, started);
    SimBus bus;
    QVERIFY(bus.Plug(config));
    Panel panel;
    // Below, the check waits for the first frame alone, however slow the machine.
    panel.firmware_check_hold_ms = 600000;
    // The second argument turns off watching the bus for arrivals. The third chooses whether the
    // session starts before the window is built.
    panel.Open(bus.uri(), false, started);
    QCOMPARE(panel.text(ctl::kStatus), QString::fromUtf8("VelmarVantri连接"));
    if (started) {
      // The device's bring-up ran while the window was built: its first frame shows the values.
      QVERIFY(panel.values_when_built);
    } else {
      // The link has only started: the engine waits for the device's answer.
      QVERIFY(panel.window->loop().timer_active());
      // While the engine waits for the device's answer, its loop timer ticks every 1000 ms.
      QCOMPARE(panel.window->loop().timer_interval(), 1000);
    }
    // With no count, WaitParams waits for the first parameter report to reach the window.
    QVERIFY(panel.WaitParams());

    // Each mismatch names the label id with both texts, so a failing row shows which control
    // differs.
    for (const auto& [id, text] : labels) {
      QVERIFY2(
          panel.text(id) == text,
          qPrintable(
              QStringLiteral("label %1 shows '%2', not '%3'").arg(id).arg(panel.text(id), text)));
    }
    for (const auto& [id, on] : enabled) {
      QVERIFY2(panel.enabled(id) == on, qPrintable(QStringLiteral("control %1").arg(id)));
    }
    for (const auto& [id, on] : checked) {
      QVERIFY2(panel.checked(id) == on, qPrintable(QStringLiteral("control %1").arg(id)));
    }
    // The accompaniment check box keeps its caption whichever standard the device follows.
    QCOMPARE(panel.text(ctl::kAccompany), QString::fromUtf8("港标"));
    // The quick preset buttons carry the device's names.
    QCOMPARE(panel.text(ctl::kQuickPreset0), QStringLiteral("KTV"));
    QCOMPARE(panel.text(ctl::kQuickPreset5), QStringLiteral("Warm"));

    // Showing the device's values sends nothing back.
    QVERIFY(Barrier(panel, bus));
    // Once the barrier's command is acknowledged nothing waits for an answer: the engine timer
    // sleeps.
    QVERIFY(QTest::qWaitFor([&] { return panel.engine().state() == protocol::kStateIdle; },
                            kConnectTimeoutMs));
    QVERIFY(!panel.window->loop().timer_active());
    // All three counts stay zero: showing a report does not write any record back.
    QCOMPARE(bus.Count(kOpSetPara), 0);
    QCOMPARE(bus.Count(kOpSetAdvanced), 0);
    QCOMPARE(bus.Count(kOpSetTexiao), 0);

    // Only started rows test the hold. With the hold at 600000 ms, no check can come from the
    // timeout during the test, so a check that arrives must have come from the painted frame.
    if (started) {
      // The firmware check waits for the window's first frame.
      QTest::qWait(200);
      // After 200 ms without a painted frame, no firmware check has been made.
      QVERIFY(panel.firmware_checks.empty());
      // The spy is attached before show() so that the first frame's signal cannot be missed.
      QSignalSpy painted(panel.window.get(), &ui::Cr8panelDlg::firstFramePainted);
      panel.window->show();
      QVERIFY(painted.wait(kConnectTimeoutMs));
      QVERIFY(QTest::qWaitFor([&] { return !panel.firmware_checks.empty(); }, kConnectTimeoutMs));
    }
  }

  void parameterReportIsDumped() {
    SimBus bus;
    QVERIFY(bus.Plug(BusyDevice()));
    Panel panel;
    panel.Open(bus.uri());
    QVERIFY(panel.WaitParams());
    // The simulator sends its unchanged records again, and WaitParams(2) waits for that second
    // report.
    bus.Do([](sim::SimDevice& d) { d.SendParams(); });
    QVERIFY(panel.WaitParams(2));

    // The trace numbers the reports, 0 for the first and 1 for the echo, and brackets each record
    // between start and end lines. The expected string is the echo's three records in full.
    const std::string trace = panel.trace.text();
    const std::string setting =
        "------------(1 start)---------------\n"
        "rebvol(16)\nwet(0)\ntype(6)\ndelay(1)\nlpfCutoff(17)\nhpfCutoff(3)\n"
        "effectSwitch(1)\neffectPitch(0)\neffectTone(11)\ntoneCent(20)\neqSwitch(0)\n"
        "eqGain[0](0)\neqGain[1](48)\neqGain[2](24)\neqGain[3](30)\neqGain[4](18)\n"
        "eqGain[5](1)\neqGain[6](47)\n"
        "------------(1 end)---------------\n"
        "------------(1 start)---------------\n"
        "effectState(0)\nmonitorVol(16)\nmicVol(0)\nmusicVol(5)\nliveVol(24)\n"
        "dodgeSwitch(1)\ndodgeThreshold(1)\ndodgeSpeed(8)\ndodgeLevel(5)\naccompany(1)\n"
        "auto_poweroff(1)\nauto_poweroff_time(20)\npromptSwitch(1)\nautoTouchApp(0)\n"
        "micSwitch(2)\nsample_rate(0)\nchargeSwitch(0)\ngestureSwitch(0)\nerfan(1)\n"
        "doubleLiveSwitch(0)\ndenoise_switch(1)\ndenoise_thr(16)\nnoise_ctr(3)\n"
        "------------(1 end)---------------\n"
        "------------(1 start)---------------\n"
        "texiaoVol(9)\ntexiaoIdx[0](1)\ntexiaoIdx[1](2)\ntexiaoIdx[2](3)\ntexiaoIdx[3](4)\n"
        "texiaoIdx[4](5)\ntexiaoIdx[5](6)\n"
        "------------(1 end)---------------\n";
    QVERIFY2(trace.find(setting) != std::string::npos, trace.c_str());
    // The first report enabled the controls (writing the effect list's selection, item 0);
    // the echo did not.
    QVERIFY(trace.find("------------(0 end)---------------\n0\n") != std::string::npos);
    // When the search starts at the echo's first start line, no end line is followed by "0". The
    // effect list's selection was written only for report 0.
    QCOMPARE(trace.find("end)---------------\n0\n", trace.find("(1 start)")), std::string::npos);
  }

  void sliderMoveSendsOnePerDistinctRecord() {
    SimBus bus;
    QVERIFY(bus.Plug());
    Panel panel;
    panel.Open(bus.uri());
    QVERIFY(panel.WaitParams());
    // Band 2 starts at position 24, the middle, because the default record holds 24 there.
    QSlider* band = panel.slider(ctl::kEqGain2);
    QCOMPARE(band->value(), 24);

    // Drag over three positions and back by one: four distinct records.
    for (const int p : {25, 26, 26, 27, 26}) {
      band->setValue(p);
      // The label shows 24 minus the position, so position 27 shows -3.
      QCOMPARE(panel.text(ctl::kEqGain2Label), QString::number(24 - p));
    }
    // Repaints send nothing.
    band->repaint();
    // grab() paints the whole window off screen, a repaint that must not send anything.
    panel.window->grab();
    QCoreApplication::processEvents();
    QVERIFY(Barrier(panel, bus));
    QCOMPARE(bus.Count(kOpSetPara), 4);
    // The record value is 48 minus the position: the final position 26 gives 22.
    QCOMPARE(bus.setting()[set::eqGain + 2], 22);
    // The trace shows the window took its ControlToSetting path to build the record it sent.
    QVERIFY(panel.trace.text().find("ControlToSetting\n") != std::string::npos);

    // The device's echo of what was sent changes and sends nothing.
    bus.Do([](sim::SimDevice& d) { d.SendParams(); });
    QVERIFY(panel.WaitParams(2));
    QVERIFY(Barrier(panel, bus));
    QCOMPARE(bus.Count(kOpSetPara), 4);
    QCOMPARE(bus.Count(kOpSetAdvanced), 0);
    // The echo carries 22, which maps back to position 26 and label -2, and it leaves the SetPara
    // count at 4.
    QCOMPARE(band->value(), 26);
    QCOMPARE(panel.text(ctl::kEqGain2Label), QStringLiteral("-2"));

    // Up moves a vertical thumb up, towards the top value, and is sent like a drag.
    QTest::keyClick(band, Qt::Key_Up);
    // The thumb moves up from position 26 to 25, so the record gets 48 - 25 = 23 and the label
    // shows -1.
    QCOMPARE(band->value(), 25);
    QCOMPARE(panel.text(ctl::kEqGain2Label), QStringLiteral("-1"));
    QVERIFY(Barrier(panel, bus));
    QCOMPARE(bus.Count(kOpSetPara), 5);
    QCOMPARE(bus.setting()[set::eqGain + 2], 23);

    // A slider of the Advanced record sends that record, with only its field changed.
    protocol::AdvancedRecord expected = bus.advanced();
    // Mic volume position 10 gives record value 6, and the label shows that same 6.
    panel.slider(ctl::kMicVolume)->setValue(10);
    expected[adv::micVol] = 6;
    QVERIFY(Barrier(panel, bus));
    QCOMPARE(bus.Count(kOpSetAdvanced), 1);
    QCOMPARE(bus.advanced(), expected);
    QCOMPARE(panel.text(ctl::kMicVolumeLabel), QStringLiteral("6"));
  }

  // Each row gives a button, the record it writes, the field index and value it must write, the
  // controls whose enabled state follows the switch, and a trace line to find (empty means none is
  // checked).
  void switchesWriteTheirFields_data() {
    QTest::addColumn<int>("id");
    QTest::addColumn<int>("record");  // 0 Setting, 1 Advanced, 2 mix, 3 charge
    QTest::addColumn<int>("field");
    QTest::addColumn<int>("value");
    QTest::addColumn<States>("enabled");
    QTest::addColumn<QString>("trace");

    // Turning ducking on enables its threshold, speed and level sliders.
    QTest::newRow("ducking") << ctl::kDodgeSwitch << 1 << int(adv::dodgeSwitch) << 1
                             << States{{ctl::kDodgeThreshold, true},
                                       {ctl::kDodgeSpeed, true},
                                       {ctl::kDodgeLevel, true}}
                             << QString();
    QTest::newRow("power-off") << ctl::kAutoPowerOff << 1 << int(adv::auto_poweroff) << 1
                               << States{{ctl::kPowerOffTime, true}} << QString();
    // The prompt tone is on by default, so a click turns it off and writes 0.
    QTest::newRow("prompt tone") << ctl::kPromptTone << 1 << int(adv::promptSwitch) << 0 << States{}
                                 << QString();
    // The equaliser is on by default, so a click writes 0 and greys the bands.
    QTest::newRow("equaliser") << ctl::kEqSwitch << 0 << int(set::eqSwitch) << 0
                               << States{{ctl::kEqGain0, false},
                                         {ctl::kEqGain3, false},
                                         {ctl::kEqGain6, false}}
                               << QString();
    QTest::newRow("ear return") << ctl::kEarReturn << 1 << int(adv::erfan) << 1 << States{}
                                << QString();
    QTest::newRow("accompany") << ctl::kAccompany << 1 << int(adv::accompany) << 1 << States{}
                               << QString();
    // Only this row checks the trace, which must list the new denoise_switch value.
    QTest::newRow("noise reduction") << ctl::kDenoiseSwitch << 1 << int(adv::denoise_switch) << 1
                                     << States{{ctl::kDenoiseRange, true}, {ctl::kNoiseFloor, true}}
                                     << QStringLiteral("denoise_switch(1)\n");
    // This button writes the same accompany field as the check box.
    QTest::newRow("hidden accompany radio")
        << ctl::kAccompanyHongKong << 1 << int(adv::accompany) << 1 << States{} << QString();
    // effectSwitch 1 enables tone and cent and greys pitch. The next row's value 2 does the
    // reverse.
    QTest::newRow("auto-tune") << ctl::kEffectTune << 0 << int(set::effectSwitch) << 1
                               << States{{ctl::kEffectTone, true},
                                         {ctl::kToneCent, true},
                                         {ctl::kEffectPitch, false}}
                               << QString();
    QTest::newRow("voice change") << ctl::kEffectVoice << 0 << int(set::effectSwitch) << 2
                                  << States{{ctl::kEffectTone, false},
                                            {ctl::kToneCent, false},
                                            {ctl::kEffectPitch, true}}
                                  << QString();
    QTest::newRow("top microphone")
        << ctl::kMicTop << 1 << int(adv::micSwitch) << 1 << States{} << QString();
    // micSwitch holds 1 for the top microphone and 2 for the front one.
    QTest::newRow("front microphone")
        << ctl::kMicFront << 1 << int(adv::micSwitch) << 2 << States{} << QString();
    // Rows 2 and 3 write no record: the field is unused, and the device's separate mix or charge
    // switch is read instead.
    QTest::newRow("stereo mix") << ctl::kStereoMix << 2 << 0 << 1 << States{} << QString();
    QTest::newRow("charging") << ctl::kChargeSwitch << 3 << 0 << 1 << States{} << QString();
  }

  void switchesWriteTheirFields() {
    QFETCH(int, id);
    QFETCH(int, record);
    QFETCH(int, field);
    QFETCH(int, value);
    QFETCH(States, enabled);
    QFETCH(QString, trace);
    SimBus bus;
    QVERIFY(bus.Plug());
    Panel panel;
    panel.Open(bus.uri());
    QVERIFY(panel.WaitParams());
    // The records and every slider position from the rule list are captured before the click, to
    // compare against afterwards.
    protocol::SettingRecord setting = bus.setting();
    protocol::AdvancedRecord advanced = bus.advanced();
    std::vector<int> positions;
    for (const model::SliderRule& rule : model::SliderRules()) {
      positions.push_back(panel.slider(rule.slider)->value());
    }

    panel.button(id)->click();
    QVERIFY(Barrier(panel, bus));

    // Exactly the one field changes on the device.
    if (record == 0) setting[static_cast<size_t>(field)] = static_cast<uint8_t>(value);
    if (record == 1) advanced[static_cast<size_t>(field)] = static_cast<uint8_t>(value);
    QCOMPARE(bus.setting(), setting);
    QCOMPARE(bus.advanced(), advanced);
    // One set command goes out for the record written and none for the other. The mix and charge
    // rows send neither.
    QCOMPARE(bus.Count(kOpSetPara), record == 0 ? 1 : 0);
    QCOMPARE(bus.Count(kOpSetAdvanced), record == 1 ? 1 : 0);
    // Mix and charge stay 0 unless the row is the one that turns them on.
    QCOMPARE(bus.Query([](sim::SimDevice& d) { return int(d.mix_switch()); }),
             record == 2 ? value : 0);
    QCOMPARE(bus.Query([](sim::SimDevice& d) { return int(d.charge_switch()); }),
             record == 3 ? value : 0);
    for (const auto& [control, on] : enabled) {
      QVERIFY2(panel.enabled(control) == on, qPrintable(QStringLiteral("control %1").arg(control)));
    }
    if (!trace.isEmpty())
      QVERIFY(panel.trace.text().find(trace.toStdString()) != std::string::npos);
    // No slider moved.
    size_t i = 0;
    // A switch click must not make the window rewrite its sliders from the records.
    for (const model::SliderRule& rule : model::SliderRules()) {
      QCOMPARE(panel.slider(rule.slider)->value(), positions[i++]);
    }
    if (id == ctl::kAccompany) QCOMPARE(panel.text(ctl::kAccompany), QString::fromUtf8("港标"));
  }

  void choosingNoEffectGreysAllThree() {
    sim::SimConfig config;
    // effectSwitch 2 is voice change, so pitch starts enabled.
    config.setting[set::effectSwitch] = 2;
    SimBus bus;
    QVERIFY(bus.Plug(config));
    Panel panel;
    panel.Open(bus.uri());
    QVERIFY(panel.WaitParams());
    QVERIFY(panel.enabled(ctl::kEffectPitch));
    panel.button(ctl::kEffectOff)->click();
    // All three grey at the click itself, before the barrier, without waiting for the device.
    for (const int id : {ctl::kEffectTone, ctl::kToneCent, ctl::kEffectPitch})
      QVERIFY(!panel.enabled(id));
    QVERIFY(Barrier(panel, bus));
    QCOMPARE(bus.setting()[set::effectSwitch], 0);

    // Switching the equaliser off and on keeps the bands where they were.
    panel.slider(ctl::kEqGain1)->setValue(40);
    panel.button(ctl::kEqSwitch)->click();
    panel.button(ctl::kEqSwitch)->click();
    QVERIFY(panel.enabled(ctl::kEqGain1));
    QCOMPARE(panel.slider(ctl::kEqGain1)->value(), 40);
    QVERIFY(Barrier(panel, bus));
    QCOMPARE(bus.setting()[set::eqSwitch], 1);
    // After two clicks the switch is back on and band 1 still holds 8.
    QCOMPARE(bus.setting()[set::eqGain + 1], 8);
  }

  void firmwareLevelSetsLiveVolumeAndNoiseReduction_data() {
    QTest::addColumn<QString>("firmware");
    QTest::addColumn<int>("liveMax");
    QTest::addColumn<bool>("noiseReduction");
    // Firmware 1.0.0 gives the live volume 0 to 16, later firmware 0 to 24, and noise reduction is
    // enabled only from 1.0.2.
    QTest::newRow("1.0.0") << "1.0.0" << 16 << false;
    QTest::newRow("1.0.1") << "1.0.1" << 24 << false;
    QTest::newRow("1.0.2") << "1.0.2" << 24 << true;
  }

  void firmwareLevelSetsLiveVolumeAndNoiseReduction() {
    QFETCH(QString, firmware);
    QFETCH(int, liveMax);
    QFETCH(bool, noiseReduction);
    sim::SimConfig config;
    config.firmware_version = firmware.toStdString();
    // Holding the maximum puts the live volume thumb at position 0, the top of the inverted
    // slider.
    config.advanced[adv::liveVol] = static_cast<uint8_t>(liveMax);
    SimBus bus;
    QVERIFY(bus.Plug(config));
    Panel panel;
    panel.Open(bus.uri());
    QVERIFY(panel.WaitParams());
    QCOMPARE(panel.slider(ctl::kLiveVolume)->maximum(), liveMax);
    QCOMPARE(panel.slider(ctl::kLiveVolume)->value(), 0);
    QCOMPARE(panel.text(ctl::kLiveVolumeLabel), QString::number(liveMax));
    QCOMPARE(panel.enabled(ctl::kDenoiseSwitch), noiseReduction);
    // The denoise range stays grey in every row because the default denoise switch is off.
    QVERIFY(!panel.enabled(ctl::kDenoiseRange));
    // The top of the live volume sends the top value.
    panel.slider(ctl::kLiveVolume)->setValue(1);
    QVERIFY(Barrier(panel, bus));
    QCOMPARE(int(bus.advanced()[adv::liveVol]), liveMax - 1);
  }

  void outOfRangeValueIsClampedAndSentBack() {
    // Firmware 1.0.0 has a live volume range of 0 to 16; the device holds 20.
    sim::SimConfig config;
    config.firmware_version = "1.0.0";
    config.advanced[adv::liveVol] = 20;
    SimBus bus;
    QVERIFY(bus.Plug(config));
    Panel panel;
    panel.Open(bus.uri());
    QVERIFY(panel.WaitParams());
    // The value 20 exceeds 16, so the thumb sits at the top and the label shows 16.
    QCOMPARE(panel.slider(ctl::kLiveVolume)->value(), 0);
    QCOMPARE(panel.text(ctl::kLiveVolumeLabel), QStringLiteral("16"));
    // The window writes the clamped 16 back without any user action.
    QVERIFY(QTest::qWaitFor([&] { return bus.advanced()[adv::liveVol] == 16; }, kConnectTimeoutMs));
    QVERIFY(Barrier(panel, bus));
    // Exactly one Advanced write is made, the one that carries the clamp.
    QCOMPARE(bus.Count(kOpSetAdvanced), 1);
    QVERIFY(panel.trace.text().find("ControlToAdvanced\n") != std::string::npos);
  }

  void defaultsButtonFlattensAndLowersVolumes() {
    SimBus bus;
    QVERIFY(bus.Plug(BusyDevice()));
    Panel panel;
    panel.Open(bus.uri());
    QVERIFY(panel.WaitParams());
    // The defaults button is hidden, but click() still runs its handler.
    QVERIFY(panel.control(ctl::kDefaults)->isHidden());
    panel.button(ctl::kDefaults)->click();
    QCoreApplication::processEvents();
    QVERIFY(Barrier(panel, bus));
    const auto setting = bus.setting();
    // Every band is set to 24, the middle, whose label is 0.
    for (size_t i = 0; i < set::kEqBands; ++i) QCOMPARE(int(setting[set::eqGain + i]), 24);
    const auto advanced = bus.advanced();
    // Monitor, mic and music go to 13 and live to 21, down from the busy device's higher values.
    QCOMPARE(int(advanced[adv::monitorVol]), 13);
    QCOMPARE(int(advanced[adv::micVol]), 13);
    QCOMPARE(int(advanced[adv::musicVol]), 13);
    QCOMPARE(int(advanced[adv::liveVol]), 21);
    QCOMPARE(panel.text(ctl::kLiveVolumeLabel), QStringLiteral("21"));
    QCOMPARE(panel.text(ctl::kEqGain3Label), QStringLiteral("0"));
  }

  // The battery row reads "电池：" and the device's voltage with its unit once, whole: the
  // texts shown right of the caption, left to right, are the voltage and nothing else.
  void batteryReadsWithOneUnit_data() {
    // The battery is given in hundredths of a volt, so 5 reads 0.05 V and 1234 reads 12.34 V.
    QTest::addColumn<int>("hundredths");
    QTest::addColumn<QString>("shown");
    QTest::newRow("4.10 V") << 410 << QStringLiteral("4.10 V");
    QTest::newRow("low") << 5 << QStringLiteral("0.05 V");
    QTest::newRow("two digits") << 1234 << QStringLiteral("12.34 V");
  }

  void batteryReadsWithOneUnit() {
    QFETCH(int, hundredths);
    QFETCH(QString, shown);
    sim::SimConfig config;
    config.battery = static_cast<uint16_t>(hundredths);
    SimBus bus;
    QVERIFY(bus.Plug(config));
    Panel panel;
    panel.Open(bus.uri());
    QVERIFY(panel.WaitParams());
    bus.Do([](sim::SimDevice& d) { d.SendBattery(); });
    QZ3_TRY_COMPARE(panel.text(ctl::kBattery), shown, kTryTimeoutMs);

    const QWidget& w = *panel.window;
    const QLabel* caption = nullptr;
    // The caption is found by its text; if several labels match, the last one found is used.
    for (const QLabel* l : w.findChildren<QLabel*>()) {
      if (l->text() == QString::fromUtf8("电池：")) caption = l;
    }
    QVERIFY(caption);
    std::vector<const QLabel*> row;
    for (const QLabel* l : w.findChildren<QLabel*>()) {
      const QRect g = l->geometry();
      // A label is in the row when it is visible, starts at or right of the caption's right edge,
      // and overlaps the caption's vertical span. The 1-pixel strip at the label's own left edge
      // tests only that vertical overlap.
      if (!l->isHidden() && g.left() >= caption->geometry().right() &&
          g.intersects(QRect(g.left(), caption->geometry().top(), 1, caption->height()))) {
        row.push_back(l);
      }
    }
    std::sort(row.begin(), row.end(),
              [](const QLabel* a, const QLabel* b) { return a->x() < b->x(); });
    QStringList texts;
    for (const QLabel* l : row) texts << l->text();
    // Exactly one label with exactly the voltage means no second label repeats the unit.
    QCOMPARE(texts, QStringList{shown});
    // The whole text fits its label, and the label stays inside the window.
    const QLabel* battery = row.front();
    QVERIFY(battery->fontMetrics().horizontalAdvance(shown) <= battery->width());
    QVERIFY(QRect(QPoint(0, 0), battery->parentWidget()->size()).contains(battery->geometry()));
  }

  void notificationsReachTheirControls() {
    sim::SimConfig config;
    // The preset name is stored GBK-encoded, as the device holds it, and the window must decode it
    // back.
    config.preset_names[2] = *text::Utf8ToGbk("唱歌");
    SimBus bus;
    QVERIFY(bus.Plug(config));
    Panel panel;
    panel.Open(bus.uri());
    QVERIFY(panel.WaitParams());
    QCOMPARE(panel.text(ctl::kQuickPreset2), QString::fromUtf8("唱歌"));

    bus.Do([](sim::SimDevice& d) { d.SendBattery(); });
    QZ3_TRY_COMPARE(panel.text(ctl::kBattery), QStringLiteral("4.10 V"), kTryTimeoutMs);

    // Code 9 asks the device to play clip value + 1, up to clip 36.
    const int before = bus.Count(kOpTryListen);
    // Value 35 asks for clip 36. Value 36 would ask for clip 37, past the last, so only one
    // TryListen command results.
    panel.window->OnEngineNotify(protocol::kRequestTryListen, 35);
    panel.window->OnEngineNotify(protocol::kRequestTryListen, 36);
    QZ3_TRY_COMPARE(bus.Query([](sim::SimDevice& d) { return d.last_try_listen(); }), 36,
                    kTryTimeoutMs);
    QVERIFY(Barrier(panel, bus));
    // The barrier also sends a TryListen command, which is why the count rises by 2.
    QCOMPARE(bus.Count(kOpTryListen), before + 2);  // clip 36 and the barrier's
  }

  void firmwareWriteShowsProgress() {
    SimBus bus;
    QVERIFY(bus.Plug());
    Panel panel;
    panel.Open(bus.uri());
    QVERIFY(panel.WaitParams());
    std::vector<uint8_t> image(440);
    // The image holds 440 bytes, with i * 7 truncated to a byte as the content.
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7);
    panel.session().WriteFirmware(image, session::Origin::kWindow);
    QZ3_TRY_COMPARE(panel.text(ctl::kProgressText), QString::fromUtf8("写入完成，更新成功"),
                    kConnectTimeoutMs);
    // The last block started at 396 of 440 bytes.
    QCOMPARE(qobject_cast<QProgressBar*>(panel.control(ctl::kProgressBar))->value(), 90);
    QVERIFY(bus.Query([](sim::SimDevice& d) { return d.image_confirmed(); }));
  }

  void refusedRecordIsReported() {
    sim::SimConfig config;
    // Pad 1 holds clip index 0, which the device's effect record rejects.
    config.texiao[1] = 0;  // a pad without a clip
    SimBus bus;
    QVERIFY(bus.Plug(config));
    Panel panel;
    panel.Open(bus.uri());
    // The one message is the report of the refused effect record, with the code -2.
    QZ3_TRY_COMPARE(panel.prompter.informs.size(), size_t{1}, kConnectTimeoutMs);
    QCOMPARE(panel.prompter.informs[0].title, QStringLiteral("Error"));
    QCOMPARE(panel.prompter.informs[0].text, QString::fromUtf8("收到的特效错误（-2）"));
    // The message is owned by the window, no report reached it (params is 0), and its controls
    // stay disabled.
    QCOMPARE(panel.prompter.owners[0], panel.window.get());
    QCOMPARE(panel.params, 0);
    QVERIFY(!panel.enabled(ctl::kMonitorVolume));
  }

  void keysDoNotCloseTheWindow() {
    SimBus bus;
    QVERIFY(bus.Plug());
    Panel panel;
    panel.Open(bus.uri());
    QVERIFY(panel.WaitParams());
    ui::Cr8panelDlg& w = *panel.window;
    QSignalSpy ended(&w, &ui::Cr8panelDlg::ended);
    w.show();
    w.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w));

    QSignalSpy saved(panel.button(ctl::kSavePreset), &QAbstractButton::clicked);
    // Each key is pressed on the check box, on the save button and on the window itself.
    for (const Qt::Key key : {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Enter}) {
      QTest::keyClick(panel.control(ctl::kEarReturn), key);
      QTest::keyClick(panel.control(ctl::kSavePreset), key);
      QTest::keyClick(&w, key);
    }
    QVERIFY(w.isVisible());
    QVERIFY(!(w.windowState() & Qt::WindowMinimized));
    // Return and Enter neither toggled the check box nor clicked the button, and Escape did not
    // end the window.
    QVERIFY(!panel.checked(ctl::kEarReturn));
    QCOMPARE(saved.count(), 0);
    QCOMPARE(ended.count(), 0);
    // Space still works on a focused check box.
    QTest::keyClick(panel.control(ctl::kEarReturn), Qt::Key_Space);
    QVERIFY(panel.checked(ctl::kEarReturn));
  }

  void aboutBoxShowsTheDevice() {
    sim::SimConfig config;
    config.name = *text::Utf8ToGbk("麦克风");
    SimBus bus;
    QVERIFY(bus.Plug(config));
    Panel panel;
    panel.Open(bus.uri());
    QVERIFY(panel.WaitParams());
    // The prompter records the about box's values instead of showing a dialog.
    panel.window->about_action()->trigger();
    QCOMPARE(panel.prompter.abouts.size(), size_t{1});
    const auto& v = panel.prompter.abouts[0].values;
    // The name is decoded from GBK. The model, versions and serial number are the simulator's
    // defaults.
    QCOMPARE(v.at(ctl::about::kName), QString::fromUtf8("麦克风"));
    QCOMPARE(v.at(ctl::about::kModel), QStringLiteral("QZ3"));
    QCOMPARE(v.at(ctl::about::kFirmwareVersion), QStringLiteral("1.0.2"));
    QCOMPARE(v.at(ctl::about::kHardwareVersion), QStringLiteral("1.0"));
    QCOMPARE(v.at(ctl::about::kSerialNumber), QStringLiteral("QZ3A24120001"));
  }

  void removalResetsTheWindow() {
    SimBus bus;
    sim::SimConfig refusing = BusyDevice();
    refusing.over_result = 0;  // the device refuses to write the image it has taken
    QVERIFY(bus.Plug(refusing));
    Panel panel;
    panel.Open(bus.uri());
    QVERIFY(panel.WaitParams());
    bus.Do([](sim::SimDevice& d) { d.SendBattery(); });
    QZ3_TRY_COMPARE(panel.text(ctl::kBattery), QStringLiteral("4.10 V"), kTryTimeoutMs);
    // A firmware write taken whole but not written leaves its progress on the window.
    panel.session().WriteFirmware(std::vector<uint8_t>(440, 0x5A), session::Origin::kWindow);
    QZ3_TRY_COMPARE(panel.text(ctl::kProgressText), QString::fromUtf8("下载完成，等待写入"),
                    kConnectTimeoutMs);
    // Waiting until the session stops writing means the progress text is final before removal.
    QZ3_TRY_VERIFY(!panel.session().writing_firmware(), kConnectTimeoutMs);
    // This state must be cleared by removal: the mix switch on and every pad button given a
    // caption.
    panel.button(ctl::kStereoMix)->click();
    QVERIFY(panel.checked(ctl::kStereoMix));
    for (const int id : ctl::kPadButtons) panel.button(id)->setText(QStringLiteral("clip"));

    bus.Unplug();
    QZ3_TRY_COMPARE(panel.text(ctl::kStatus), QString::fromUtf8("没有找到Velmar声卡"),
                    kConnectTimeoutMs);
    QCoreApplication::processEvents();
    // Every control that depends on the device is disabled once it is gone.
    for (const int id : model::DeviceControls()) {
      QVERIFY2(!panel.enabled(id), qPrintable(QStringLiteral("control %1 is enabled").arg(id)));
    }
    // The live volume range falls back to 0 to 16.
    QCOMPARE(panel.slider(ctl::kLiveVolume)->maximum(), 16);
    QCOMPARE(panel.text(ctl::kBattery), QString());
    QCOMPARE(panel.text(ctl::kUpdateButton), QString::fromUtf8("无新版本"));
    QVERIFY(!panel.enabled(ctl::kUpdateButton));
    QCOMPARE(panel.text(ctl::kProgressText), QStringLiteral("0%"));
    QCOMPARE(qobject_cast<QProgressBar*>(panel.control(ctl::kProgressBar))->value(), 0);
    for (const int id : ctl::kPadButtons) QCOMPARE(panel.text(id), QString());
    QVERIFY(!panel.checked(ctl::kStereoMix));
    // The controls show no values: the device's records are forgotten.
    QCOMPARE(panel.text(ctl::kMonitorVolumeLabel), QString());
    QCOMPARE(panel.text(ctl::kReverbDelayLabel), QString());
    QVERIFY(!panel.checked(ctl::kDodgeSwitch));
    QVERIFY(!panel.checked(ctl::kAccompany));
    panel.window->about_action()->trigger();
    // With the records forgotten, every value in a fresh about box is empty.
    for (const auto& [id, text] : panel.prompter.abouts.back().values) QCOMPARE(text, QString());

    // The device comes back: its records show whatever they hold, the mix switch stays off.
    QVERIFY(bus.Plug(BusyDevice()));
    // The bus is not watched here (Open was called with watching off), so the arrival is handed to
    // the session directly.
    panel.session().HandleArrival();
    // This is the second report overall, the first being from before the removal.
    QVERIFY(panel.WaitParams(2));
    QVERIFY(panel.enabled(ctl::kMonitorVolume));
    QCOMPARE(panel.text(ctl::kMonitorVolumeLabel), QStringLiteral("16"));
    QCOMPARE(panel.text(ctl::kReverbDelayLabel), QStringLiteral("1"));
    QVERIFY(panel.checked(ctl::kDodgeSwitch));
    // The mix switch lives on the device and not in any record, so the report leaves it off.
    QVERIFY(!panel.checked(ctl::kStereoMix));
  }

  void deviceArrivalConnects_data() {
    QTest::addColumn<bool>("started");
    QTest::newRow("the window opens it") << false;
    QTest::newRow("opened before the window") << true;
  }

  void deviceArrivalConnects() {
    // The bus is watched: a device appearing on it is connected without restarting.
    QFETCH(bool, started);
    SimBus bus;
    // The environment variable points device discovery at the bus's directory, so an empty URI
    // with watching on searches it.
    qputenv("QZ3_VHID_DIR", bus.dir().toLocal8Bit());
    Panel panel;
    // The empty URI names no device. The window must find one when it arrives.
    panel.Open(std::string(), /*watch_devices=*/true, started);
    QCOMPARE(panel.text(ctl::kStatus), QString::fromUtf8("没有找到Velmar声卡"));
    QVERIFY(bus.Plug());
    QVERIFY(panel.WaitParams());
    QVERIFY(panel.enabled(ctl::kMonitorVolume));
    bus.Unplug();
    QZ3_TRY_COMPARE(panel.text(ctl::kStatus), QString::fromUtf8("没有找到Velmar声卡"),
                    kConnectTimeoutMs);
    QZ3_TRY_VERIFY(!panel.enabled(ctl::kMonitorVolume), kTryTimeoutMs);
    // Unsetting the variable keeps later tests on their explicit URIs.
    qunsetenv("QZ3_VHID_DIR");
  }

  void firmwareCheckComesForAWindowNeverPainted() {
    // Held for the first frame, the check still comes a while after the start where the window
    // is never painted (another workspace, a window manager that does not map it yet).
    SimBus bus;
    QVERIFY(bus.Plug());
    Panel panel;
    // The window is never shown, and the hold keeps its default here instead of the 600000 ms used
    // above.
    panel.Open(bus.uri(), false, /*started=*/true);
    QVERIFY(panel.values_when_built);
    QVERIFY(QTest::qWaitFor([&] { return !panel.firmware_checks.empty(); }, kConnectTimeoutMs));
    // The check came even though no frame was ever painted.
    QVERIFY(!panel.window->first_frame_painted());
  }

  void deviceArrivingBeforeTheWindowWatchesIsFound() {
    // The start finds no device; the device comes after that and before the window's monitor
    // watches the bus, so no arrival is ever told of.
    SimBus bus;
    qputenv("QZ3_VHID_DIR", bus.dir().toLocal8Bit());
    Panel panel;
    bool plugged = false;
    // before_window runs after the session start and before the window exists. It waits for the
    // start to end, having found nothing, then plugs the device.
    panel.before_window = [&](session::SessionStart& start) {
      QVERIFY(QTest::qWaitFor([&] { return start.ended(); }, kConnectTimeoutMs));
      plugged = bus.Plug();
    };
    panel.Open(std::string(), /*watch_devices=*/true, /*started=*/true);
    // The device was plugged inside the callback, before the window's monitor watched the bus.
    QVERIFY(plugged);
    QVERIFY(panel.WaitParams());
    // The window connected even though it was never told of an arrival.
    QCOMPARE(panel.text(ctl::kStatus), QString::fromUtf8("VelmarVantri连接"));
    qunsetenv("QZ3_VHID_DIR");
  }
};

}  // namespace qz3::uitest

// QTEST_MAIN creates the application and runs every test slot. The moc include supplies the
// meta-object code that Q_OBJECT needs for a class declared in a .cpp file.
QTEST_MAIN(qz3::uitest::PanelDeviceTest)
#include "panel_device_test.moc"
