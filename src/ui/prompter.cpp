#include "ui/prompter.h"

#include <QApplication>
#include <QDialog>
#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QScreen>
#include <QSpacerItem>
#include <cmath>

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

int MessageBoxMinimumWidth(const QString& title) {
  // A title bar's font is the desktop's, commonly a bold one a little larger than the
  // application's; beside the title it carries an icon and up to three buttons (close,
  // minimise, maximise), each up to 40 pixels wide at 96 DPI, with gaps between them.
  QFont title_font = QApplication::font();
  title_font.setBold(true);
  title_font.setPointSizeF(title_font.pointSizeF() * 1.2);
  const QScreen* screen = QGuiApplication::primaryScreen();
  const double scale = screen ? screen->logicalDotsPerInchX() / 96 : 1.0;
  return QFontMetrics(title_font).horizontalAdvance(title) +
         static_cast<int>(std::lround((4 * 40 + 5 * 8) * scale));
}

void SetUpMessageBox(QMessageBox& box) {
  box.setTextFormat(Qt::PlainText);
  // A message box is as narrow as its text, which can leave its title no room in the title bar
  // ("N…"): a row of the box's grid as wide as the title needs keeps the box wider.
  if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
    grid->addItem(new QSpacerItem(MessageBoxMinimumWidth(box.windowTitle()), 0,
                                  QSizePolicy::Minimum, QSizePolicy::Fixed),
                  grid->rowCount(), 0, 1, grid->columnCount());
  }
}

void QtPrompter::Inform(QWidget* owner, const QString& title, const QString& text) {
  QMessageBox box(QMessageBox::NoIcon, title, text, QMessageBox::Ok, owner);
  SetUpMessageBox(box);
  box.exec();
}

bool QtPrompter::Confirm(QWidget* owner, const QString& title, const QString& text) {
  QMessageBox box(QMessageBox::NoIcon, title, text, QMessageBox::Ok | QMessageBox::Cancel, owner);
  SetUpMessageBox(box);
  return box.exec() == QMessageBox::Ok;
}

void QtPrompter::RunDialog(QDialog& dialog) {
  dialog.exec();
}

}  // namespace qz3::ui
