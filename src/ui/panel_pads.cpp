// The host-effect pads: each pad button shows the clip the device's pad plays, and a click on
// it chooses another clip.
#include <QAbstractButton>
#include <QPushButton>
#include <string_view>

#include "presets/pads.h"
#include "text/gbk.h"
#include "ui/pad_dialog.h"
#include "ui/panel_window.h"
#include "ui/prompter.h"

namespace qz3::ui {
namespace {

namespace tex = protocol::texiao;

}  // namespace

void Cr8panelDlg::WirePads() {
  for (const presets::PadButton& pad : presets::kPadButtons) {
    connect(as<QPushButton>(pad.control_id), &QPushButton::clicked, this,
            [this, slot = pad.slot] { AssignPad(slot); });
  }
}

void Cr8panelDlg::ShowPadCaptions(bool show) {
  for (const presets::PadButton& pad : presets::kPadButtons) {
    QString caption;
    if (show) {
      const std::string_view clip =
          presets::ClipCaption(control_texiao_[tex::texiaoIdx + pad.slot]);
      caption = QString::fromStdString(text::GbkToUtf8(clip));
    }
    as<QAbstractButton>(pad.control_id)->setText(caption);
  }
}

void Cr8panelDlg::AssignPad(size_t slot) {
  uint8_t& clip =
      control_texiao_[tex::texiaoIdx + presets::PadSlotOrFirst(static_cast<long>(slot))];
  CTeXiaoEdit dialog(static_cast<long>(slot), clip, this, this);
  if (!prompter_->AskPadClip(dialog)) return;
  // The device went away while the dialog was open: its pads are no longer shown.
  if (!runtime_.engine().ParamsReceived()) return;
  // chosenIndex is 0 to 35, so the pad never receives clip 0.
  const int chosen = dialog.chosenIndex() + 1;
  TraceF("select(%d)\n", chosen);
  if (chosen == clip) return;
  clip = static_cast<uint8_t>(chosen);
  ShowPadCaptions(true);
  ControlToTexiao();
}

}  // namespace qz3::ui
