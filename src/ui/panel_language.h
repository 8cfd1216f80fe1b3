// The language the panel speaks: its own texts, written in Chinese, and Qt's standard texts
// (the OK and Cancel of a message box, the context menu of a text field), both in the language
// of the user's locale.
#pragma once

#include <QLocale>
#include <QString>
#include <QTranslator>

namespace qz3::ui {

// Where the panel's .qm files are looked for: beside the program's folder, in
// ../share/qz3-panel/translations, which is where they are installed and where the build tree
// puts them.
QString PanelTranslationsDir();

// Installs the translators for `locale` into the application for as long as it lives. A
// Chinese locale gets the panel as it is written; any other locale gets the panel's translation
// into its language, or, when there is none, the panel in Chinese. Qt's own texts follow the
// language the panel ends up in.
class PanelLanguage {
 public:
  explicit PanelLanguage(const QLocale& locale = QLocale::system());
  ~PanelLanguage();
  PanelLanguage(const PanelLanguage&) = delete;
  PanelLanguage& operator=(const PanelLanguage&) = delete;

  // Whether the panel speaks Chinese, the language it is written in.
  bool chinese() const { return chinese_; }

 private:
  QTranslator panel_;
  QTranslator qt_;
  bool panel_installed_ = false;
  bool qt_installed_ = false;
  bool chinese_ = true;
};

}  // namespace qz3::ui
