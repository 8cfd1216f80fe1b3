#include "ui/prompter.h"

#include <QDialog>
#include <QMessageBox>

#include "ui/pad_dialog.h"
#include "ui/preset_dialogs.h"

namespace qz3::ui {

bool Prompter::RunForChoice(QDialog& dialog) {
  dialog.setResult(QDialog::Rejected);
  RunDialog(dialog);
  return dialog.result() == QDialog::Accepted;
}

bool Prompter::AskName(NameInput& dialog) {
  return RunForChoice(dialog);
}

bool Prompter::AskQuickPresetReplacement(CParaReplace& dialog) {
  return RunForChoice(dialog);
}

bool Prompter::AskPadClip(CTeXiaoEdit& dialog) {
  return RunForChoice(dialog);
}

void QtPrompter::Inform(QWidget* owner, const QString& title, const QString& text) {
  QMessageBox box(QMessageBox::NoIcon, title, text, QMessageBox::Ok, owner);
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

bool QtPrompter::Confirm(QWidget* owner, const QString& title, const QString& text) {
  QMessageBox box(QMessageBox::NoIcon, title, text, QMessageBox::Ok | QMessageBox::Cancel, owner);
  box.setTextFormat(Qt::PlainText);
  return box.exec() == QMessageBox::Ok;
}

void QtPrompter::RunDialog(QDialog& dialog) {
  dialog.exec();
}

}  // namespace qz3::ui
