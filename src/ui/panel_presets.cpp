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

std::span<const uint8_t> Bytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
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
  const presets::PresetEntry& entry = preset_table_.entries()[index];
  const std::string_view name = entry.NameBytes();
  as<QComboBox>(kEffectList)
      ->insertItem(static_cast<int>(index), PresetDisplayName(entry),
                   QByteArray(name.data(), static_cast<qsizetype>(name.size())));
}

void Cr8panelDlg::FillEffectList() {
  // para.bin's problems are not the user's concern here: records that cannot be read are
  // simply not listed, and are gone after the next save.
  const auto path = presets::ModuleFilePath(presets::kParaFileName);
  para_stamp_ = presets::StampOf(path);
  presets::FillPresetTable(preset_table_, path);
  for (size_t i = 0; i < preset_table_.count(); ++i) InsertPresetItem(i);
  as<QComboBox>(kEffectList)->setCurrentIndex(0);
}

bool Cr8panelDlg::FollowPresetFile() {
  const auto path = presets::ModuleFilePath(presets::kParaFileName);
  const presets::FileStamp now = presets::StampOf(path);
  if (now == para_stamp_) return false;
  para_stamp_ = now;
  presets::PresetTable table;
  presets::FillPresetTable(table, path);
  // The built-in items stay; the user presets' items follow the file.
  auto* list = as<QComboBox>(kEffectList);
  const int selection = ListSelection(*list);
  while (list->count() > kFirstUserPreset) list->removeItem(list->count() - 1);
  preset_table_ = table;
  for (size_t i = kFirstUserPreset; i < preset_table_.count(); ++i) InsertPresetItem(i);
  list->setCurrentIndex(std::min(selection, list->count() - 1));
  model_.SelectEffect(ListSelection(*list));
  return true;
}

void Cr8panelDlg::OnEffectListSelection() {
  const int selection = ListSelection(*as<QComboBox>(kEffectList));
  protocol::TraceLine(options_.trace, "%d\n", selection);
  model_.SelectEffect(selection);
}

presets::SaveResult Cr8panelDlg::WritePresetFile() {
  protocol::TraceLine(options_.trace, "total(%d)\n", static_cast<int>(preset_table_.count()));
  const auto path = presets::ModuleFilePath(presets::kParaFileName);
  presets::SaveResult result = presets::SaveParaFile(path, preset_table_);
  // What is on the disk now: after a failure the old file, which the next change tries to
  // replace again.
  para_stamp_ = presets::StampOf(path);
  if (!result.ok() && !result.detail.empty()) {
    protocol::TraceLine(options_.trace, "%s\n", result.detail.c_str());
  }
  return result;
}

void Cr8panelDlg::ShowSaveFailure(const presets::SaveResult& result) {
  // The table and the list keep the change just made.
  if (!result.ok()) prompter_->Inform(this, Utf8(result.caption()), Utf8(result.text()));
}

void Cr8panelDlg::SavePreset() {
  FollowPresetFile();
  // A full table is told before any name is asked for.
  if (preset_table_.full()) {
    prompter_->Inform(this, Utf8(presets::kTableFullCaption), Utf8(presets::kTableFullText));
    return;
  }
  NameInput dialog(this);
  if (!prompter_->AskName(dialog)) return;
  presets::SaveResult saved;
  switch (SaveNamedPreset(dialog.NameBytes(), nullptr, &saved)) {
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

presets::AddResult Cr8panelDlg::SaveNamedPreset(std::string_view gbk_name, size_t* index,
                                                presets::SaveResult* saved) {
  FollowPresetFile();
  size_t added = 0;
  const presets::AddResult result =
      preset_table_.AddUserPreset(model_.control_setting(), gbk_name, &added);
  if (result != presets::AddResult::kAdded) return result;
  // The new preset is the last item; the selection and 删除 stay as they are.
  InsertPresetItem(added);
  *saved = WritePresetFile();
  if (index) *index = added;
  return result;
}

void Cr8panelDlg::DeletePreset() {
  FollowPresetFile();
  auto* list = as<QComboBox>(kEffectList);
  const int selection = ListSelection(*list);
  protocol::TraceLine(options_.trace, "%d\n", selection);
  // Built-in presets, and a list without a selection, have nothing to delete.
  if (selection < kFirstUserPreset) return;
  const QString question = tr("是否需要删除常用参数： %1 ？").arg(list->itemText(selection));
  if (!prompter_->Confirm(this, tr("提示"), question)) return;
  // The list changed while the question was open: the answer was about another list.
  if (FollowPresetFile()) return;
  presets::SaveResult saved;
  if (DeletePresetAt(static_cast<size_t>(selection), &saved)) ShowSaveFailure(saved);
}

bool Cr8panelDlg::DeletePresetAt(size_t index, presets::SaveResult* saved) {
  const presets::DeleteOutcome outcome = preset_table_.DeletePreset(index);
  if (!outcome.deleted) return false;
  auto* list = as<QComboBox>(kEffectList);
  list->removeItem(static_cast<int>(index));
  list->setCurrentIndex(static_cast<int>(outcome.selection));
  // After the last item went, 删除 waits for the next selection change, whatever the new
  // selection is; otherwise the item now selected is a user preset too and 删除 stays on.
  if (outcome.removed_last) model_.DisableDelete();
  // With no user preset left this removes para.bin.
  *saved = WritePresetFile();
  return true;
}

session::ImportReport Cr8panelDlg::ImportPresets(const presets::ParaFileContents& contents,
                                                 presets::SaveResult* saved) {
  FollowPresetFile();
  session::ImportReport report = session::ImportInto(preset_table_, contents);
  for (size_t i = 0; i < report.added; ++i) InsertPresetItem(report.first + i);
  if (report.added > 0) *saved = WritePresetFile();
  return report;
}

void Cr8panelDlg::ApplyPreset() {
  auto* list = as<QComboBox>(kEffectList);
  const int selection = ListSelection(*list);
  const QByteArray item =
      selection >= 0 ? list->itemData(selection, kNameBytesRole).toByteArray() : QByteArray();
  switch (preset_table_.CheckApply(selection, std::string_view(item.data(), item.size()))) {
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
  model_.ApplyPreset(preset_table_.Find(selection)->settings);
}

void Cr8panelDlg::ApplyPresetAt(size_t index) {
  as<QComboBox>(kEffectList)->setCurrentIndex(static_cast<int>(index));
  OnEffectListSelection();
  ApplyPreset();
}

void Cr8panelDlg::SelectQuickPreset(size_t slot) {
  model_.SelectQuickPreset(slot);
  // A click toggles the button whatever the model made of it.
  ShowActiveQuickPreset();
}

void Cr8panelDlg::OpenQuickPresetReplace(size_t slot) {
  CParaReplace dialog(preset_table_.entries(), this);
  if (!prompter_->AskQuickPresetReplacement(dialog)) return;
  // The device went away while the dialog was open: nothing to replace any more.
  if (!runtime_.engine().ParamsReceived()) return;
  if (const std::optional<presets::PresetEntry> chosen = dialog.chosenEntry()) {
    ReplaceQuickPresetWith(slot, *chosen);
  }
}

bool Cr8panelDlg::ReplaceQuickPresetWith(size_t slot, const presets::PresetEntry& entry) {
  const std::string_view name = entry.NameBytes();
  if (!runtime_.engine().ReplaceQuickPreset(entry.settings, Bytes(name), static_cast<int>(slot))) {
    return false;
  }
  // The caption changes at once; the device's acknowledgement is not waited for.
  as<QAbstractButton>(ctl::kQuickPresetButtons[slot])
      ->setText(QString::fromStdString(text::EscapeControlCharacters(text::GbkToUtf8(name))));
  return true;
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
      return target != this && !qobject_cast<QLabel*>(target) && !qobject_cast<QGroupBox*>(target);
    default:
      return false;
  }
}

}  // namespace qz3::ui
