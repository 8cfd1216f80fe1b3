#include "ui/prompter.h"

#include <QDialog>
#include <QMessageBox>

namespace qz3::ui {

void QtPrompter::Inform(QWidget* owner, const QString& title, const QString& text) {
  QMessageBox box(QMessageBox::NoIcon, title, text, QMessageBox::Ok, owner);
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

bool QtPrompter::Confirm(QWidget* owner, const QString& title, const QString& text) {
  QMessageBox box(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No, owner);
  box.setTextFormat(Qt::PlainText);
  return box.exec() == QMessageBox::Yes;
}

void QtPrompter::RunDialog(QDialog& dialog) {
  dialog.exec();
}

}  // namespace qz3::ui
