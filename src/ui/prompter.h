// Every message box and modal dialog of the panel goes through a Prompter, so that tests can
// answer them without a nested event loop.
#pragma once

#include <QString>

class QDialog;
class QWidget;

namespace qz3::ui {

class Prompter {
 public:
  virtual ~Prompter() = default;
  // A message box with an OK button only, owned by `owner`.
  virtual void Inform(QWidget* owner, const QString& title, const QString& text) = 0;
  // A message box with Yes and No; true for Yes.
  virtual bool Confirm(QWidget* owner, const QString& title, const QString& text) = 0;
  // Runs a dialog modally until it closes.
  virtual void RunDialog(QDialog& dialog) = 0;
};

// The real thing: QMessageBox and QDialog::exec.
class QtPrompter final : public Prompter {
 public:
  void Inform(QWidget* owner, const QString& title, const QString& text) override;
  bool Confirm(QWidget* owner, const QString& title, const QString& text) override;
  void RunDialog(QDialog& dialog) override;
};

}  // namespace qz3::ui
