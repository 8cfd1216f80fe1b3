// The language the panel speaks: its own texts, written in Chinese, and Qt's standard texts
// (the OK and Cancel of a message box, the context menu of a text field), both in the language
// of the user's locale.
#pragma once

#include <QLocale>
#include <QString>
#include <QTranslator>
#include <string_view>

namespace qz3::ui {

// Where the panel's .qm files are looked for: beside the program's folder, in
// ../share/qz3-panel/translations, which is where they are installed and where the build tree
// puts them.
QString PanelTranslationsDir();

// A text of the panel's core, marked there with QZ3_TR, as the window shows it: its
// translation under `context`, the namespace that marked it ("qz3::presets"), or the text itself
// where there is none.
QString Shown(const char* context, std::string_view utf8);

// Installs the translators for `locale` into the application for as long as it lives. A
// Chinese locale gets the panel as it is written; any other locale gets the panel's translation
// into its language, or, when there is none (German, the C locale), the English one. Qt's own
// texts follow the language the panel ends up in.
class PanelLanguage {
 public:
  explicit PanelLanguage(const QLocale& locale = QLocale::system());
  ~PanelLanguage();
  PanelLanguage(const PanelLanguage&) = delete;
  PanelLanguage& operator=(const PanelLanguage&) = delete;

  // Whether the panel speaks Chinese, the language it is written in.
  bool chinese() const { return chinese_; }
  // Whether the panel installed last, and still installed, speaks Chinese; true without one.
  static bool ChineseNow();

 private:
  QTranslator panel_;
  QTranslator qt_;
  bool panel_installed_ = false;
  bool qt_installed_ = false;
  bool chinese_ = true;
};

}  // namespace qz3::ui
