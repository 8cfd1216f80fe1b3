/*
 * Builds qz3ctl's help text from fixed raw-string sections and a table of exit statuses. PrintHelp
 * writes the sections to standard output in one fixed order. PrintExitStatuses then appends one
 * entry for each status in session::ExitStatusMeanings, so the exit-status list follows that table
 * rather than being spelled out here. Every section after the first begins with its own newline,
 * so they can be streamed back to back and still be separated by blank lines.
 */
#include "usage.h"

#include <cstddef>
#include <iostream>
#include <string>
#include <string_view>

#include "session/answer_codes.h"

namespace qz3::ctl {
namespace {

// The main section holds the usage line and the general device commands. Its raw string ends with
// a newline, so the next section's leading newline leaves exactly one blank line between them.
constexpr const char* kUsage = R"(Usage: qz3ctl [OPTIONS] COMMAND [ARGS...]

Controls an Orbel microphone from the command line.

Commands:
  list [--json]             every Orbel found (virtual bus and USB) and whether it can be
                            opened
  info [--json]             the device's identification
  get [--json]              the device's setting, advanced and texiao records
  set NAME=VALUE ...        change record fields (arrays as eqGain[2]=30 or eqGain.2=30);
                            each changed record is sent and acknowledged in turn
  set NAME+=STEP ...        move fields up (or down, NAME-=STEP) from their present
                            values, within what their controls take; worked out by
                            whoever owns the device, so two at once both count
  toggle NAME ...           turn on/off fields (eqSwitch, dodgeSwitch, ...) to the other
                            state
  mix on|off|toggle         the mix switch
  charge on|off             the charge switch
  try-listen CLIP           play host effect clip 1 to 36 on the device
  flash IMAGE               write a firmware image file (1 to 98,304 bytes) into the
                            device, showing the progress. Interrupting it (Ctrl-C) stops
                            the host at once and leaves the device in whatever state it
                            is in: it keeps its old firmware until a later write is
                            confirmed.
  monitor [--json]          print battery, parameter and identification events as they
                            come, until interrupted (--timeout does not apply); when the
                            device goes away it prints "removed" and waits for it to come
                            back
  monitor --waybar          follow the running panel for a waybar custom module
                            (return-type json): one line at once and one per change, with
                            text, tooltip, class (connected, disconnected, low-battery,
                            updating) and percentage (the battery); it waits for the
                            panel and the device to come and ends when its output closes
  monitor --format FORMAT   the same as plain lines for i3blocks or polybar: FORMAT with
                            {quick}, {slot}, {battery}, {percentage}, {name},
                            {firmwareOffer}, {progress} and field names ({micVol}) filled
                            in; "disconnected" without a device
)";

// This section and each one after it begins with a newline of its own, which gives the blank line
// before its heading.
constexpr const char* kStatusCommandUsage = R"(
Status:
  status [--json]           connected or not, the device's identification, battery, the
                            active quick preset and the firmware on offer, in one look
)";

// Covers the preset, quick-preset and pad commands, how a PRESET argument is resolved (digits as
// an index, otherwise an exact name) and where para.bin is looked for. The exit status 1 notes at
// its end concern these commands.
constexpr const char* kPresetCommandsUsage = R"(
Presets and pads:
  preset list [--json]      every preset in list order: the 73 built-in ones, then the
                            user's own from para.bin (no device needed)
  preset apply PRESET       send a preset's effect settings to the device
  preset save NAME          keep the device's current effect settings as a new user
                            preset; NAME has 1 to 10 GBK bytes (5 Chinese characters or
                            10 letters)
  preset delete PRESET      delete a user preset; built-in ones stay (no device needed)
  preset export FILE        write the user presets to FILE in the para.bin format
  preset import FILE        add the good presets of a para.bin-format FILE after the
                            user presets (at most 127 in all); skipped ones are listed
                            with the reason
  quick-preset list [--json]
                            the device's six quick presets and the active one
  quick-preset select SLOT  make quick preset SLOT (0 to 5) the active one
  quick-preset next|previous
                            make the next (previous) quick preset the active one, from
                            slot 5 round to slot 0; two at once move two slots
  quick-preset replace SLOT PRESET
                            store a preset in the device's quick preset SLOT, under its
                            name
  pad list [--json]         the six host-effect pads: slot, pad name, clip and caption
  pad set SLOT CLIP         assign clip CLIP (1 to 36) to the pad of SLOT (0 to 5)
  pad play SLOT             play the clip the pad of SLOT (0 to 5) holds on the device

  PRESET is an index from 'preset list' (a word of digits is always an index) or an exact
  name. When several presets share a name, apply and replace take the first and say so;
  delete refuses and asks for the index. Names are UTF-8 here and GBK in para.bin.
  para.bin lies beside qz3ctl in a portable layout (that folder holds para.bin or
  qz3-panel.portable and is no system folder), otherwise in
  $XDG_CONFIG_HOME/qz3-panel (~/.config/qz3-panel); $QZ3_PANEL_HOME overrides both.
  While qz3-panel runs, every preset command goes through it, the one writer of para.bin
  (FILE is still read and written by qz3ctl); with --direct qz3ctl changes para.bin itself,
  and the panel reads it again before its next change.
  Exit status 1: para.bin or FILE could not be read or written (a missing, empty or
  unreadable FILE, a folder or a FIFO), the preset list is full, there was nothing to
  export, or no preset of FILE could be imported.
)";

// Covers the two update commands and the exit statuses they use: 0 also when nothing newer exists,
// 1 for a failed or interrupted check, and 8 when no update service is configured.
constexpr const char* kUpdateCommandsUsage = R"(
Firmware updates:
  update check [--json]     ask the update service whether newer firmware exists for the
                            device, as the panel does after each connection; an offered
                            image is downloaded and its size and checksum verified, but
                            not written
  update install            the same, then write the verified image into the device,
                            showing the progress as flash does

  The service is $QZ3_UPDATE_URL (default: the one built in); https is verified against
  the system's certificate authorities, or those in $QZ3_UPDATE_CA_FILE. Exit status 0
  also when there is no newer firmware; 1: the service could not be reached, its answer
  was unusable, the image failed its size or checksum test, or the check was interrupted;
  8: no update service is configured (the build has only the placeholder and
  $QZ3_UPDATE_URL is unset), so nothing was asked.
)";

// Covers the fields command, which also reports per-field firmware support when a device is
// present or named with --device.
constexpr const char* kFieldsCommandUsage = R"(
Fields:
  fields [--json]           every record field: its record, valid raw range, what the raw
                            value means, and the firmware it needs; with a device present
                            (or --device), whether that device's firmware has it
)";

// The options come last, just before the exit-status table, and may appear anywhere on the command
// line.
constexpr const char* kUsageOptions = R"(
Options (anywhere on the line):
  --device URI              the device to use: hid:/dev/hidrawN for a USB device,
                            vhid:PATH for a virtual bus socket; default: the first device
                            found (the bus in $QZ3_VHID_DIR first, then USB)
  --timeout SECONDS         how long to wait for the device, more than 0 and at most
                            86400 (default 10; for flash, the longest silence allowed
                            during the write)
  --direct                  open the device even while the panel runs (fails with status
                            8 while the panel or another program owns the device)
  --trace                   write the engine's trace lines to standard error
  --json                    JSON output for list, info, get, status, monitor, preset
                            list, quick-preset list, pad list, update check and fields
  -h, --help                this text
  --version                 the version of qz3ctl

While qz3-panel runs, it owns the device and the device commands go through its session
service on D-Bus (io.github.qz3panel.Panel1); otherwise, or with --direct or --device, qz3ctl
opens the device itself and holds it until it ends.
)";

// "Exit status:" and one entry per status, its meaning wrapped under it.
void PrintExitStatuses() {
  // Lines wrap at 92 columns, except that a word too long to fit after the indent still goes on a
  // line of its own and may run past that width.
  constexpr size_t kWidth = 92;
  // Continuation lines start at column 6, so wrapped text sits under the meaning rather than under
  // the status number.
  constexpr std::string_view kIndent = "      ";
  std::cout << "\nExit status:\n";
  for (const session::ExitStatusMeaning& e : session::ExitStatusMeanings()) {
    // The status number is padded with spaces to the indent's width: status 8 gives "  8", which
    // becomes "  8   ", so the meaning also starts in column 6 on its first line.
    std::string line = "  " + std::to_string(e.status);
    line.resize(kIndent.size(), ' ');
    // start walks the meaning one space-separated word at a time.
    size_t start = 0;
    while (start < e.meaning.size()) {
      // The last word has no space after it, so end becomes the meaning's size.
      size_t end = e.meaning.find(' ', start);
      if (end == std::string_view::npos) end = e.meaning.size();
      const std::string_view word = e.meaning.substr(start, end - start);
      // A line wraps only when it already holds a word, so a line at the bare indent takes the
      // next word whatever its length and the loop always moves forward. Example: a line of 88
      // characters plus a space and a 5-letter word would reach 94, which is over 92, so the line
      // is printed and the word starts a fresh indented line.
      if (line.size() > kIndent.size() && line.size() + 1 + word.size() > kWidth) {
        std::cout << line << "\n";
        line = kIndent;
      }
      // No space goes before a line's first word, so the text lines up exactly at the indent.
      if (line.size() > kIndent.size()) line += ' ';
      line += word;
      // This steps past the space. After the last word, start exceeds the size and the loop ends.
      start = end + 1;
    }
    // The last, partly filled line is printed after the loop. A status with an empty meaning
    // prints just its padded number.
    std::cout << line << "\n";
  }
}

}  // namespace

// Writes the full help text on standard output. No option changes its content, and nothing is
// returned.
void PrintHelp() {
  std::cout << kUsage << kStatusCommandUsage << kPresetCommandsUsage << kUpdateCommandsUsage
            << kFieldsCommandUsage << kUsageOptions;
  // The exit statuses are printed after the options text, so they form the help's last section.
  PrintExitStatuses();
}

}  // namespace qz3::ctl
