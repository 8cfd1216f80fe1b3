// Every message box and modal dialog of the panel goes through a Prompter, so that tests can
// answer them without a nested event loop.
#pragma once

#include <QString>

class QDialog;
class QMessageBox;
class QWidget;

namespace qz3::ui {

class NameInput;
class CParaReplace;
class CTeXiaoEdit;

class Prompter {
 public:
  virtual ~Prompter() = default;
  // A message box with an OK button only, owned by `owner`.
  virtual void Inform(QWidget* owner, const QString& title, const QString& text) = 0;
  // A message box with OK and Cancel; true for OK.
  virtual bool Confirm(QWidget* owner, const QString& title, const QString& text) = 0;
  // Runs a dialog modally until it closes.
  virtual void RunDialog(QDialog& dialog) = 0;

  // The dialogs that ask the user for a choice. Each runs modally and answers true when the
  // user confirmed (确定, 替换); the dialog then holds the choice. By default they run like any
  // other dialog; a test answers them by working the dialog's own controls.
  virtual bool AskName(NameInput& dialog);
  virtual bool AskQuickPresetReplacement(CParaReplace& dialog);
  virtual bool AskPadClip(CTeXiaoEdit& dialog);

 protected:
  // Runs `dialog` through RunDialog; true when it was accepted.
  bool RunForChoice(QDialog& dialog);
};

// The width a message box needs at least so that a title bar shows `title` whole.
int MessageBoxMinimumWidth(const QString& title);
// What every message box of the panel gets: plain text, and at least that width.
void SetUpMessageBox(QMessageBox& box);

// The real thing: QMessageBox and QDialog::exec.
class QtPrompter final : public Prompter {
 public:
  void Inform(QWidget* owner, const QString& title, const QString& text) override;
  bool Confirm(QWidget* owner, const QString& title, const QString& text) override;
  void RunDialog(QDialog& dialog) override;
};

}  // namespace qz3::ui
