// The two small dialogs of the effect list: NameInput (dialog 131) asks for the name of a new
// preset, CParaReplace (dialog 133) picks the preset that goes into a quick preset slot.
#pragma once

#include <QDialog>
#include <QHash>
#include <QString>
#include <QValidator>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "presets/preset_store.h"

class QComboBox;
class QLineEdit;

namespace qz3::ui {

// Accepts a text whose GBK form has at most `max_bytes` bytes, and refuses anything GBK cannot
// write: the name field counts its input in GBK bytes, so a Chinese character takes two.
class GbkByteLimit final : public QValidator {
 public:
  explicit GbkByteLimit(size_t max_bytes, QObject* parent = nullptr)
      : QValidator(parent), max_bytes_(max_bytes) {}
  State validate(QString& input, int& pos) const override;

 private:
  size_t max_bytes_;
};

class NameInput final : public QDialog {
  Q_OBJECT
 public:
  explicit NameInput(QWidget* parent = nullptr);

  // The name field, empty when the dialog opens.
  QLineEdit* nameField() const;
  // The name as GBK bytes; the field never holds more than 10 of them.
  std::string NameBytes() const;
  QWidget* control(int id) const { return controls_.value(id); }

 private:
  QHash<int, QWidget*> controls_;
};

class CParaReplace final : public QDialog {
  Q_OBJECT
 public:
  // Keeps its own copy of the first 200 entries (the whole table).
  explicit CParaReplace(std::span<const presets::PresetEntry> entries, QWidget* parent = nullptr);

  size_t entryCount() const { return entries_.size(); }
  // The entry the list's field names: the selected entry while the field shows its name
  // (entry 0 when the dialog opens), else the first entry of exactly the typed name. Typed
  // text that names no entry is no choice: nullopt.
  std::optional<presets::PresetEntry> chosenEntry() const;
  QComboBox* list() const;
  QWidget* control(int id) const { return controls_.value(id); }

 private:
  QHash<int, QWidget*> controls_;
  std::vector<presets::PresetEntry> entries_;
};

// A preset name (GBK) as the lists show it.
QString PresetDisplayName(const presets::PresetEntry& entry);

}  // namespace qz3::ui
