#include "ui/panel_language.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>

namespace qz3::ui {
namespace {

constexpr const char* kPanelCatalogue = "qz3-panel";
constexpr const char* kQtCatalogue = "qtbase";

// Whether the panel installed last speaks Chinese.
bool g_chinese = true;

}  // namespace

QString Shown(const char* context, std::string_view utf8) {
  const QByteArray source(utf8.data(), static_cast<qsizetype>(utf8.size()));
  return QCoreApplication::translate(context, source.constData());
}

bool PanelLanguage::ChineseNow() {
  return g_chinese;
}

QString PanelTranslationsDir() {
  return QDir(QCoreApplication::applicationDirPath())
      .filePath(QStringLiteral(QZ3_TRANSLATIONS_FROM_BIN));
}

PanelLanguage::PanelLanguage(const QLocale& locale) {
  QLocale qt_locale = locale;
  if (locale.language() != QLocale::Chinese) {
    // The locale's own translation, or else English, the panel's language for everyone who
    // does not read Chinese; Qt's buttons follow.
    const QString dir = PanelTranslationsDir();
    const QLatin1String catalogue(kPanelCatalogue);
    bool loaded = panel_.load(locale, catalogue, QStringLiteral("_"), dir);
    if (!loaded) {
      qt_locale = QLocale(QLocale::English, QLocale::UnitedStates);
      loaded = panel_.load(qt_locale, catalogue, QStringLiteral("_"), dir);
    }
    if (loaded) {
      chinese_ = false;
      panel_installed_ = QCoreApplication::installTranslator(&panel_);
    } else {
      // No translation at all (a build without them): the panel as it is written, and Qt's
      // buttons with it.
      qt_locale = QLocale(QLocale::Chinese, QLocale::China);
    }
  }
  const QString qt_dir = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
  bool qt_loaded = qt_.load(qt_locale, QLatin1String(kQtCatalogue), QStringLiteral("_"), qt_dir);
  if (!qt_loaded && chinese_) {
    // Qt is translated into Chinese of China and of Taiwan only; other Chinese locales get the
    // one written in their script.
    const bool traditional = qt_locale.script() == QLocale::TraditionalChineseScript;
    qt_loaded = qt_.load(QLocale(QLocale::Chinese, traditional ? QLocale::Taiwan : QLocale::China),
                         QLatin1String(kQtCatalogue), QStringLiteral("_"), qt_dir);
  }
  if (qt_loaded) qt_installed_ = QCoreApplication::installTranslator(&qt_);
  g_chinese = chinese_;
}

PanelLanguage::~PanelLanguage() {
  g_chinese = true;
  if (qt_installed_) QCoreApplication::removeTranslator(&qt_);
  if (panel_installed_) QCoreApplication::removeTranslator(&panel_);
}

}  // namespace qz3::ui
