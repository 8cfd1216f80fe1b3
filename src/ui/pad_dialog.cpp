/*
 * Builds the modal pad dialog from its template, fills the drop-down with the clip captions
 * converted from GBK, and keeps chosen_index_ following the selection. 试听 sends the list's current
 * selection to the owner while the dialog stays open. Replace and Cancel close it through accept
 * and reject, and the caller reads chosenIndex afterwards.
 */
#include "ui/pad_dialog.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>

#include "model/control_ids.h"
#include "presets/pads.h"
#include "text/gbk.h"
#include "ui/dialog_template.h"
#include "ui/panel_language.h"
#include "ui/panel_resource.h"

namespace qz3::ui {
namespace {

using ctl::kCancel;
using ctl::texiao_edit::kList;
using ctl::texiao_edit::kPrompt;
using ctl::texiao_edit::kTryListen;
// The template's OK id serves as the replace button.
constexpr int kReplace = ctl::kOk;

QString FromGbk(std::string_view gbk) {
  return QString::fromStdString(text::GbkToUtf8(gbk));
}

}  // namespace

CTeXiaoEdit::CTeXiaoEdit(long padSlot, long clipNumber, protocol::EngineListener* ownerWindow,
                         QWidget* parent)
    : QDialog(parent), pad_slot_(presets::PadSlotOrFirst(padSlot)), owner_(ownerWindow) {
  setWindowTitle(Shown("qz3::ui", kTeXiaoEditCaption));
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  setModal(true);
  const BuiltDialog built = BuildDialog(this, TeXiaoEditControls(), kTeXiaoEditWidth,
                                        kTeXiaoEditHeight, kSmallDialogPointSize);
  DescribeControls(built, TeXiaoEditControlTexts());
  controls_ = built.controls;

  const int clip = presets::ClipOrFirst(clipNumber);
  QComboBox* combo = list();
  for (int c = 1; c <= presets::kClipCount; ++c) {
    combo->insertItem(c - 1, FromGbk(presets::ClipCaption(c)));
  }
  // Item c - 1 holds clip c, so clips 1 to 36 sit at indices 0 to 35. currentIndexChanged is
  // connected only below, so setting the index here does not reach OnSelectionChanged, and
  // chosen_index_ is set by hand.
  combo->setCurrentIndex(clip - 1);
  chosen_index_ = clip - 1;
  // The pad's name is its number followed by "号".
  const std::string_view pad = presets::PadName(pad_slot_);
  // Only the name's first byte goes into the prompt, and none for an empty name.
  static_cast<QLabel*>(controls_.value(kPrompt))
      ->setText(tr("请选择 %1号 按键需要替换的主持特效：")
                    .arg(QString::fromLatin1(pad.data(), pad.empty() ? 0 : 1)));

  connect(combo, &QComboBox::currentIndexChanged, this, &CTeXiaoEdit::OnSelectionChanged);
  connect(static_cast<QPushButton*>(controls_.value(kTryListen)), &QPushButton::clicked, this,
          &CTeXiaoEdit::OnTryListen);
  connect(static_cast<QPushButton*>(controls_.value(kReplace)), &QPushButton::clicked, this,
          &QDialog::accept);
  connect(static_cast<QPushButton*>(controls_.value(kCancel)), &QPushButton::clicked, this,
          &QDialog::reject);
}

QString CTeXiaoEdit::prompt() const {
  return static_cast<QLabel*>(controls_.value(kPrompt))->text();
}

QComboBox* CTeXiaoEdit::list() const {
  return static_cast<QComboBox*>(controls_.value(kList));
}

void CTeXiaoEdit::OnSelectionChanged(int index) {
  // ClipFromSelection gets the new index and the current clip number (chosen_index_ + 1), and the
  // clip it returns, minus one, becomes the new index.
  chosen_index_ = presets::ClipFromSelection(index, chosen_index_ + 1) - 1;
}

void CTeXiaoEdit::OnTryListen() {
  // Answered by the main window before this returns; the dialog stays open. With no current
  // selection the request carries -1, which the window ignores.
  if (owner_) owner_->OnEngineNotify(protocol::kRequestTryListen, ListSelection(*list()));
}

}  // namespace qz3::ui
