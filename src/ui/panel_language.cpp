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
  if (locale.language() != QLocale::Chinese &&
      panel_.load(locale, QLatin1String(kPanelCatalogue), QStringLiteral("_"),
                  PanelTranslationsDir())) {
    chinese_ = false;
    panel_installed_ = QCoreApplication::installTranslator(&panel_);
  } else {
    // The panel stays in Chinese, and Qt's buttons beside its own speak Chinese too.
    if (locale.language() != QLocale::Chinese) {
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
