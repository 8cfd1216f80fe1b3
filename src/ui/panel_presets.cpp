// The effect list with 保存, 删除 and 使用, and the six quick preset buttons: a left click
// switches the device to that quick preset, a right click overwrites it with a preset of the
// list.
#include <QAbstractButton>
#include <QByteArray>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QGroupBox>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <algorithm>
#include <span>
#include <string>
#include <string_view>

#include "presets/module_file_path.h"
#include "presets/preset_file.h"
#include "protocol/mfi.h"
#include "text/control_chars.h"
#include "text/gbk.h"
#include "ui/dialog_template.h"
#include "ui/panel_language.h"
#include "ui/panel_window.h"
#include "ui/preset_dialogs.h"
#include "ui/prompter.h"

namespace qz3::ui {
namespace {

using ctl::kApplyPreset;
using ctl::kDeletePreset;
using ctl::kEffectList;
using ctl::kSavePreset;
using model::kFirstUserPreset;
// Each list item keeps the GBK bytes of its name here; the text shown is their UTF-8 form.
constexpr int kNameBytesRole = Qt::UserRole;

// A text of the preset store, in the panel's language.
QString Utf8(std::string_view text) {
  return Shown("qz3::presets", text);
}

}  // namespace

void Cr8panelDlg::WirePresetControls() {
  // `activated` comes only from the user's choice (also of the item already selected), never
  // from the window's own changes of the selection.
  connect(as<QComboBox>(kEffectList), &QComboBox::activated, this,
          &Cr8panelDlg::OnEffectListSelection);
  connect(as<QPushButton>(kSavePreset), &QPushButton::clicked, this, &Cr8panelDlg::SavePreset);
  connect(as<QPushButton>(kDeletePreset), &QPushButton::clicked, this, &Cr8panelDlg::DeletePreset);
  connect(as<QPushButton>(kApplyPreset), &QPushButton::clicked, this, &Cr8panelDlg::ApplyPreset);
  for (size_t slot = 0; slot < ctl::kQuickPresetButtons.size(); ++slot) {
    // The button of the active quick preset is shown checked (ShowActiveQuickPreset).
    auto* button = as<QPushButton>(ctl::kQuickPresetButtons[slot]);
    button->setCheckable(true);
    connect(button, &QPushButton::clicked, this, [this, slot] { SelectQuickPreset(slot); });
  }
}

void Cr8panelDlg::InsertPresetItem(size_t index) {
  // Inserted at its own index, so the list stays item for item the table.
  const presets::PresetEntry& entry = preset_table().entries()[index];
  const std::string_view name = entry.NameBytes();
  as<QComboBox>(kEffectList)
      ->insertItem(static_cast<int>(index), PresetDisplayName(entry),
                   QByteArray(name.data(), static_cast<qsizetype>(name.size())));
}

void Cr8panelDlg::FillEffectList() {
  // para.bin's problems are not the user's concern here: records that cannot be read are
  // simply not listed, and are gone after the next save.
  for (size_t i = 0; i < preset_table().count(); ++i) InsertPresetItem(i);
  as<QComboBox>(kEffectList)->setCurrentIndex(0);
  session_.SelectEffect(0);
}

void Cr8panelDlg::FollowPresetTable() {
  auto* list = as<QComboBox>(kEffectList);
  const presets::PresetTable& table = preset_table();
  // The list is item for item the table's first entries: presets were added after them (a
  // save or an import, from here or a client), and the selection and 删除 stay as they are.
  const auto same_item = [&](size_t i) {
    const std::string_view name = table.entries()[i].NameBytes();
    return list->itemData(static_cast<int>(i), kNameBytesRole).toByteArray() ==
           QByteArray(name.data(), static_cast<qsizetype>(name.size()));
  };
  size_t same = 0;
  while (same < table.count() && same < static_cast<size_t>(list->count()) && same_item(same)) {
    ++same;
  }
  if (same == static_cast<size_t>(list->count())) {
    for (size_t i = same; i < table.count(); ++i) InsertPresetItem(i);
    return;
  }
  // Another program rewrote para.bin: the built-in items stay, the user presets' items follow
  // the file.
  const int selection = ListSelection(*list);
  while (list->count() > kFirstUserPreset) list->removeItem(list->count() - 1);
  for (size_t i = kFirstUserPreset; i < table.count(); ++i) InsertPresetItem(i);
  list->setCurrentIndex(std::min(selection, list->count() - 1));
  session_.SelectEffect(ListSelection(*list));
}

void Cr8panelDlg::OnPresetDeleted(size_t index, const presets::DeleteOutcome& outcome) {
  auto* list = as<QComboBox>(kEffectList);
  list->removeItem(static_cast<int>(index));
  list->setCurrentIndex(static_cast<int>(outcome.selection));
  session_.NoteEffectSelection(ListSelection(*list));
  // After the last item went, 删除 waits for the next selection change, whatever the new
  // selection is; otherwise the item now selected is a user preset too and 删除 stays on.
  if (outcome.removed_last) session_.DisableDelete();
}

void Cr8panelDlg::OnPresetsChanged(session::PresetsChange what) {
  if (what == session::PresetsChange::kQuickPresetNames) {
    ShowPresetNames();
  } else {
    FollowPresetTable();
  }
}

void Cr8panelDlg::ShowPresetNames() {
  const std::vector<std::string> names = session_.QuickPresetNames();
  for (size_t i = 0; i < ctl::kQuickPresetButtons.size() && i < names.size(); ++i) {
    const std::string utf8 = text::EscapeControlCharacters(text::GbkToUtf8(names[i]));
    SetCaption(as<QAbstractButton>(ctl::kQuickPresetButtons[i]), QString::fromStdString(utf8));
  }
}

void Cr8panelDlg::OnEffectListSelection() {
  const int selection = ListSelection(*as<QComboBox>(kEffectList));
  protocol::TraceLine(options_.trace, "%d\n", selection);
  session_.SelectEffect(selection);
}

void Cr8panelDlg::ShowSaveFailure(const presets::SaveResult& result) {
  // The table and the list keep the change just made.
  if (!result.ok()) prompter_->Inform(this, Utf8(result.caption()), Utf8(result.text()));
}

void Cr8panelDlg::SavePreset() {
  session_.FollowPresets();
  // A full table is told before any name is asked for.
  if (preset_table().full()) {
    prompter_->Inform(this, Utf8(presets::kTableFullCaption), Utf8(presets::kTableFullText));
    return;
  }
  NameInput dialog(this);
  if (!prompter_->AskName(dialog)) return;
  presets::SaveResult saved;
  switch (session_.SavePreset(dialog.NameBytes(), nullptr, &saved)) {
    case presets::AddResult::kAdded:
      ShowSaveFailure(saved);
      break;
    case presets::AddResult::kBadName:
      prompter_->Inform(this, Utf8(presets::kNameRuleCaption), Utf8(presets::kNameRuleText));
      break;
    case presets::AddResult::kTableFull:
      prompter_->Inform(this, Utf8(presets::kTableFullCaption), Utf8(presets::kTableFullText));
      break;
  }
}

void Cr8panelDlg::DeletePreset() {
  session_.FollowPresets();
  auto* list = as<QComboBox>(kEffectList);
  const int selection = ListSelection(*list);
  protocol::TraceLine(options_.trace, "%d\n", selection);
  // Built-in presets, and a list without a selection, have nothing to delete.
  if (selection < kFirstUserPreset) return;
  const QString question = tr("是否需要删除常用参数： %1 ？").arg(list->itemText(selection));
  if (!prompter_->Confirm(this, tr("提示"), question)) return;
  // The list changed while the question was open: the answer was about another list.
  if (session_.FollowPresets()) return;
  presets::SaveResult saved;
  // With no user preset left this removes para.bin.
  if (session_.DeletePreset(static_cast<size_t>(selection), &saved).deleted) {
    ShowSaveFailure(saved);
  }
}

void Cr8panelDlg::ApplyPreset() {
  auto* list = as<QComboBox>(kEffectList);
  const int selection = ListSelection(*list);
  const QByteArray item =
      selection >= 0 ? list->itemData(selection, kNameBytesRole).toByteArray() : QByteArray();
  switch (preset_table().CheckApply(selection, std::string_view(item.data(), item.size()))) {
    case presets::ApplyCheck::kOk:
      break;
    case presets::ApplyCheck::kNoSelection:
    case presets::ApplyCheck::kNameMismatch:
      prompter_->Inform(this, Utf8(presets::kApplyMismatchCaption),
                        Utf8(presets::kApplyMismatchText));
      return;
    case presets::ApplyCheck::kInvalidSettings:
      return;
  }
  session_.ApplyPreset(preset_table().Find(selection)->settings, session::Origin::kWindow);
}

void Cr8panelDlg::OnPresetChosen(size_t index) {
  as<QComboBox>(kEffectList)->setCurrentIndex(static_cast<int>(index));
  OnEffectListSelection();
}

void Cr8panelDlg::SelectQuickPreset(size_t slot) {
  session_.SelectQuickPreset(slot, session::Origin::kWindow);
  // A click toggles the button whatever the model made of it.
  ShowActiveQuickPreset();
}

void Cr8panelDlg::OpenQuickPresetReplace(size_t slot) {
  CParaReplace dialog(preset_table().entries(), this);
  if (!prompter_->AskQuickPresetReplacement(dialog)) return;
  // The device went away while the dialog was open: nothing to replace any more.
  if (!session_.engine().ParamsReceived()) return;
  if (const std::optional<presets::PresetEntry> chosen = dialog.chosenEntry()) {
    // The caption changes at once (OnPresetsChanged); the device's acknowledgement is not
    // waited for.
    session_.ReplaceQuickPreset(slot, chosen->settings, std::string(chosen->NameBytes()),
                                session::Origin::kWindow);
  }
}

bool Cr8panelDlg::FilterRightClick(QWidget* target, QEvent* event) {
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseButtonRelease: {
      const auto* mouse = static_cast<QMouseEvent*>(event);
      if (mouse->button() != Qt::RightButton) return false;
      // No control has a right click of its own. A press over a quick preset button (the
      // first of them, in slot order, whose rectangle holds the point) opens its replacement
      // when the button is enabled.
      if (event->type() == QEvent::MouseButtonPress) {
        const QPoint at = mouse->globalPosition().toPoint();
        for (size_t slot = 0; slot < ctl::kQuickPresetButtons.size(); ++slot) {
          const QWidget* button = control(ctl::kQuickPresetButtons[slot]);
          if (!QRect(button->mapToGlobal(QPoint(0, 0)), button->size()).contains(at)) continue;
          if (button->isEnabled()) OpenQuickPresetReplace(slot);
          break;
        }
      }
      return true;
    }
    case QEvent::ContextMenu:
      // Controls show no menu of their own. The window's menu (about box, and 关闭 where there
      // is no tray) opens only from the window's background, its frames and its texts.
      return target != this && target != page_ && target != scroll_ &&
             target != scroll_->viewport() && !qobject_cast<QLabel*>(target) &&
             !qobject_cast<QGroupBox*>(target);
    default:
      return false;
  }
}

}  // namespace qz3::ui
