/*
 * Builds the two small preset dialogs from their control lists and reads their answers back as GBK
 * data. Each constructor sets the caption and window flags, builds the controls, keeps the map
 * from control id to widget, and wires OK to accept and Cancel to reject. The accessors then look
 * widgets up in that map by id. NameInput limits its field with GbkByteLimit so that NameBytes can
 * convert the text back to GBK. CParaReplace lists the display names of its copied entries in a
 * combo box, and chosenEntry maps the combo's state back to one of those copies.
 */
#include "ui/preset_dialogs.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <algorithm>

#include "model/control_ids.h"
#include "text/control_chars.h"
#include "text/gbk.h"
#include "ui/dialog_template.h"
#include "ui/panel_language.h"
#include "ui/panel_resource.h"

namespace qz3::ui {
namespace {

using ctl::kCancel;
using ctl::kOk;
constexpr int kNameField = ctl::name_input::kName;
constexpr int kList = ctl::para_replace::kList;

// Small dialogs of the panel: a title and a close box, modal on the main window.
void SetUpSmallDialog(QDialog* dialog, const char* caption) {
  dialog->setWindowTitle(Shown("qz3::ui", caption));
  // Only the title, system menu and close hints are customised in, so the dialog shows no minimise
  // or maximise button.
  dialog->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                         Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  dialog->setModal(true);
}

// The casts take the widgets stored under kOk and kCancel to be push buttons.
void WireOkCancel(QDialog* dialog, const QHash<int, QWidget*>& controls) {
  QObject::connect(static_cast<QPushButton*>(controls.value(kOk)), &QPushButton::clicked, dialog,
                   &QDialog::accept);
  QObject::connect(static_cast<QPushButton*>(controls.value(kCancel)), &QPushButton::clicked,
                   dialog, &QDialog::reject);
}

}  // namespace

QString PresetDisplayName(const presets::PresetEntry& entry) {
  // The GBK bytes are decoded to UTF-8 first, then control characters are escaped, so they show as
  // text in the list.
  return QString::fromStdString(text::EscapeControlCharacters(text::GbkToUtf8(entry.NameBytes())));
}

QValidator::State GbkByteLimit::validate(QString& input, int& /*pos*/) const {
  const auto gbk = text::Utf8ToGbk(input.toStdString());
  // Returning Invalid refuses the edit outright, so the field keeps its previous text. Both text
  // that GBK cannot encode (nullopt) and text over the limit are refused this way.
  if (!gbk || gbk->size() > max_bytes_) return Invalid;
  return Acceptable;
}

NameInput::NameInput(QWidget* parent) : QDialog(parent) {
  SetUpSmallDialog(this, kNameInputCaption);
  const BuiltDialog built = BuildDialog(this, NameInputControls(), kNameInputWidth,
                                        kNameInputHeight, kSmallDialogPointSize);
  DescribeControls(built, NameInputControlTexts());
  controls_ = built.controls;
  // The validator is parented to the dialog, which owns and deletes it.
  nameField()->setValidator(new GbkByteLimit(presets::kNameMaxBytes, this));
  WireOkCancel(this, controls_);
  nameField()->setFocus();
}

QLineEdit* NameInput::nameField() const {
  return static_cast<QLineEdit*>(controls_.value(kNameField));
}

// If the text cannot be converted, the result is an empty string.
std::string NameInput::NameBytes() const {
  // The field's validator keeps the text writable in GBK.
  return text::Utf8ToGbk(nameField()->text().toStdString()).value_or(std::string());
}

CParaReplace::CParaReplace(std::span<const presets::PresetEntry> entries, QWidget* parent)
    : QDialog(parent),
      entries_(entries.begin(), entries.begin() + static_cast<ptrdiff_t>(std::min(
                                                      entries.size(), presets::kTableCapacity))) {
  SetUpSmallDialog(this, kParaReplaceCaption);
  const BuiltDialog built = BuildDialog(this, ParaReplaceControls(), kParaReplaceWidth,
                                        kParaReplaceHeight, kSmallDialogPointSize);
  DescribeControls(built, ParaReplaceControlTexts());
  controls_ = built.controls;
  QComboBox* combo = list();
  for (size_t i = 0; i < entries_.size(); ++i) {
    // Row i is inserted for entries_[i], so a row index can be used directly as an index into
    // entries_.
    combo->insertItem(static_cast<int>(i), PresetDisplayName(entries_[i]));
  }
  if (!entries_.empty()) combo->setCurrentIndex(0);
  WireOkCancel(this, controls_);
}

QComboBox* CParaReplace::list() const {
  return static_cast<QComboBox*>(controls_.value(kList));
}

std::optional<presets::PresetEntry> CParaReplace::chosenEntry() const {
  // Overwriting a quick preset is a write into the device: it needs an entry the user named.
  int index = ListSelection(*list());
  // This fallback finds the first row whose text equals the typed text exactly, so duplicate names
  // resolve to the earliest entry.
  if (index < 0) index = list()->findText(list()->currentText(), Qt::MatchExactly);
  // This rejects a missing match (-1) or a row beyond the copied entries.
  if (index < 0 || static_cast<size_t>(index) >= entries_.size()) return std::nullopt;
  return entries_[static_cast<size_t>(index)];
}

}  // namespace qz3::ui
