// The host-effect pads: each pad button shows the clip the device's pad plays, and a click on
// it chooses another clip.
#include <QAbstractButton>
#include <QPushButton>
#include <string_view>

#include "presets/pads.h"
#include "ui/pad_dialog.h"
#include "ui/panel_window.h"
#include "ui/prompter.h"

namespace qz3::ui {

void Cr8panelDlg::WirePads() {
  for (const presets::PadButton& pad : presets::kPadButtons) {
    connect(as<QPushButton>(pad.control_id), &QPushButton::clicked, this,
            [this, slot = pad.slot] { AssignPad(slot); });
  }
}

void Cr8panelDlg::AssignPad(size_t slot) {
  CTeXiaoEdit dialog(static_cast<long>(slot), session_.model().PadClip(slot), this, this);
  if (!prompter_->AskPadClip(dialog)) return;
  // The device went away while the dialog was open: its pads are no longer shown.
  if (!session_.engine().ParamsReceived()) return;
  // chosenIndex is 0 to 35, so the pad never receives clip 0.
  session_.AssignPad(slot, dialog.chosenIndex() + 1, session::Origin::kWindow);
}

}  // namespace qz3::ui
