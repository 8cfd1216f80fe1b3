// Every control of the panel's dialogs by name. The numbers are the dialog resources' control
// ids; the window names its widgets after them ("c<id>"), and the tests find widgets by them.
#pragma once

#include <array>

namespace qz3::ctl {

// The buttons every dialog shares.
inline constexpr int kOk = 1;
inline constexpr int kCancel = 2;
// A static text nobody addresses.
inline constexpr int kStatic = -1;

// --- The control panel (dialog resource 102) ---

// Volumes: sliders and their labels.
inline constexpr int kMonitorVolume = 1000;
inline constexpr int kMicVolume = 1001;
inline constexpr int kMusicVolume = 1002;
inline constexpr int kLiveVolume = 1003;
inline constexpr int kMonitorVolumeLabel = 1033;
inline constexpr int kMicVolumeLabel = 1034;
inline constexpr int kMusicVolumeLabel = 1035;
inline constexpr int kLiveVolumeLabel = 1036;

// Equaliser: seven band sliders (100 Hz to 2 kHz), their labels and the switch.
inline constexpr int kEqGain0 = 1004;
inline constexpr int kEqGain1 = 1005;
inline constexpr int kEqGain2 = 1006;
inline constexpr int kEqGain3 = 1007;
inline constexpr int kEqGain4 = 1008;
inline constexpr int kEqGain5 = 1009;
inline constexpr int kEqGain6 = 1010;
inline constexpr int kEqGain0Label = 1037;
inline constexpr int kEqGain1Label = 1038;
inline constexpr int kEqGain2Label = 1039;
inline constexpr int kEqGain3Label = 1040;
inline constexpr int kEqGain4Label = 1041;
inline constexpr int kEqGain5Label = 1042;
inline constexpr int kEqGain6Label = 1043;
inline constexpr int kEqSwitch = 1027;

// Reverb and its filters.
inline constexpr int kReverbVolume = 1011;
inline constexpr int kReverbWet = 1012;
inline constexpr int kReverbType = 1013;
inline constexpr int kReverbDelay = 1014;
inline constexpr int kHpfCutoff = 1068;  // "高切"
inline constexpr int kLpfCutoff = 1072;  // "低切"
inline constexpr int kReverbVolumeLabel = 1044;
inline constexpr int kReverbWetLabel = 1045;
inline constexpr int kReverbTypeLabel = 1046;
inline constexpr int kReverbDelayLabel = 1047;
inline constexpr int kHpfCutoffLabel = 1069;
inline constexpr int kLpfCutoffLabel = 1073;

// Voice effect: the choice (不使用, 电音, 变声) and its sliders.
inline constexpr int kEffectOff = 1061;
inline constexpr int kEffectTune = 1062;
inline constexpr int kEffectVoice = 1063;
inline constexpr int kEffectTone = 1025;  // the key, shown as a note name
inline constexpr int kToneCent = 1026;
inline constexpr int kEffectPitch = 1029;
inline constexpr int kEffectToneLabel = 1048;
inline constexpr int kToneCentLabel = 1049;
inline constexpr int kEffectPitchLabel = 1050;

// Ducking.
inline constexpr int kDodgeSwitch = 1019;
inline constexpr int kDodgeThreshold = 1053;
inline constexpr int kDodgeSpeed = 1055;
inline constexpr int kDodgeLevel = 1057;
inline constexpr int kDodgeThresholdLabel = 1054;
inline constexpr int kDodgeSpeedLabel = 1056;
inline constexpr int kDodgeLevelLabel = 1058;

// Automatic power-off.
inline constexpr int kAutoPowerOff = 1021;
inline constexpr int kPowerOffTime = 1022;
inline constexpr int kPowerOffTimeLabel = 1032;

// Noise reduction.
inline constexpr int kDenoiseSwitch = 1094;
inline constexpr int kDenoiseRange = 1095;
inline constexpr int kNoiseFloor = 1096;
inline constexpr int kNoiseFloorLabel = 1097;
inline constexpr int kDenoiseRangeLabel = 1098;

// The "其他" switches.
inline constexpr int kPromptTone = 1023;
inline constexpr int kStereoMix = 1020;
inline constexpr int kEarReturn = 1077;     // "耳返"
inline constexpr int kAccompany = 1086;     // "国标" / "港标"
inline constexpr int kChargeSwitch = 1052;  // hidden
// The hidden radio pair that also stands for `accompany`.
inline constexpr int kAccompanyMainland = 1059;
inline constexpr int kAccompanyHongKong = 1060;
inline constexpr int kDefaults = 1078;  // hidden

// Microphone capsule choice.
inline constexpr int kMicAuto = 1079;
inline constexpr int kMicTop = 1080;
inline constexpr int kMicFront = 1081;

// Quick presets, by slot.
inline constexpr int kQuickPreset0 = 1067;
inline constexpr int kQuickPreset1 = 1070;
inline constexpr int kQuickPreset2 = 1071;
inline constexpr int kQuickPreset3 = 1082;
inline constexpr int kQuickPreset4 = 1083;
inline constexpr int kQuickPreset5 = 1084;

// The effect list and its buttons.
inline constexpr int kEffectList = 1064;
inline constexpr int kSavePreset = 1030;
inline constexpr int kDeletePreset = 1065;
inline constexpr int kApplyPreset = 1066;

// Host-effect pads, named as printed on the device, and their volume.
inline constexpr int kPad1 = 1085;
inline constexpr int kPad2 = 1087;
inline constexpr int kPad4 = 1088;
inline constexpr int kPad6 = 1089;
inline constexpr int kPad3 = 1090;
inline constexpr int kPad5 = 1091;
inline constexpr int kHostEffectVolume = 1092;
inline constexpr int kHostEffectVolumeLabel = 1093;

// Status, battery and online update.
inline constexpr int kStatus = 1031;
inline constexpr int kBattery = 1051;
inline constexpr int kUpdateButton = 1074;
inline constexpr int kProgressBar = 1075;
inline constexpr int kProgressText = 1076;

// Groups of the panel's controls.
inline constexpr std::array kVolumeSliders = {kMonitorVolume, kMicVolume, kMusicVolume,
                                              kLiveVolume};
inline constexpr std::array kVolumeLabels = {kMonitorVolumeLabel, kMicVolumeLabel,
                                             kMusicVolumeLabel, kLiveVolumeLabel};
inline constexpr std::array kEqualiserSliders = {kEqGain0, kEqGain1, kEqGain2, kEqGain3,
                                                 kEqGain4, kEqGain5, kEqGain6};
inline constexpr std::array kEqualiserLabels = {kEqGain0Label, kEqGain1Label, kEqGain2Label,
                                                kEqGain3Label, kEqGain4Label, kEqGain5Label,
                                                kEqGain6Label};
inline constexpr std::array kDuckingSliders = {kDodgeThreshold, kDodgeSpeed, kDodgeLevel};
// Host-effect pad buttons in resource order.
inline constexpr std::array kPadButtons = {kPad1, kPad2, kPad4, kPad6, kPad3, kPad5};
// Quick preset buttons in slot order.
inline constexpr std::array kQuickPresetButtons = {kQuickPreset0, kQuickPreset1, kQuickPreset2,
                                                   kQuickPreset3, kQuickPreset4, kQuickPreset5};

// --- The about box (dialog resource 100): the device's texts ---
namespace about {
inline constexpr int kName = 1052;
inline constexpr int kModel = 1053;
inline constexpr int kFirmwareVersion = 1054;
inline constexpr int kHardwareVersion = 1055;
inline constexpr int kSerialNumber = 1056;
}  // namespace about

// --- The name of a new preset (dialog resource 131) ---
namespace name_input {
inline constexpr int kName = 1065;
}  // namespace name_input

// --- Which preset goes into a quick preset slot (dialog resource 133) ---
namespace para_replace {
inline constexpr int kList = 1064;
}  // namespace para_replace

// --- Which clip a host-effect pad plays (dialog resource 135) ---
namespace texiao_edit {
inline constexpr int kPrompt = 1094;
inline constexpr int kList = 1064;
inline constexpr int kTryListen = 1030;
}  // namespace texiao_edit

}  // namespace qz3::ctl
