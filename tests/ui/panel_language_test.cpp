// The panel's language: chosen from the locale, Chinese where the locale is Chinese or the
// panel has no translation for it, and Qt's standard buttons always in the panel's language.
#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QSystemTrayIcon>
#include <QTest>
#include <algorithm>
#include <memory>

#include "presets/builtin_presets.h"
#include "qz3/version.h"
#include "ui/dialog_template.h"
#include "ui/panel_language.h"
#include "ui/panel_resource.h"
#include "ui_test_support.h"

namespace qz3::uitest {
namespace {

// One line per text a user can see on `top`: its title, and for each shown child its caption,
// title, items and tooltip, named by the child's object name (or class) and what the text is.
void CollectTexts(const QWidget& top, const QString& where, QStringList& out) {
  const auto add = [&](const QObject& owner, const char* what, const QString& text) {
    if (text.isEmpty()) return;
    const QString name = owner.objectName().isEmpty()
                             ? QString::fromLatin1(owner.metaObject()->className())
                             : owner.objectName();
    // The build's version (in the about box) stands as @VERSION@, so the record outlives it.
    QString line =
        where + '/' + name + '.' + what + '\t' +
        QString(text).replace(QLatin1String(kProjectVersion), QStringLiteral("@VERSION@"));
    out << line.replace('\n', QStringLiteral("\\n"));
  };
  add(top, "title", top.windowTitle());
  for (const QWidget* w : top.findChildren<QWidget*>()) {
    if (!w->isVisibleTo(&top)) continue;
    if (auto* l = qobject_cast<const QLabel*>(w)) add(*w, "text", l->text());
    if (auto* b = qobject_cast<const QAbstractButton*>(w)) add(*w, "text", b->text());
    if (auto* g = qobject_cast<const QGroupBox*>(w)) add(*w, "title", g->title());
    if (auto* c = qobject_cast<const QComboBox*>(w)) {
      for (int i = 0; i < c->count(); ++i) add(*w, "item", c->itemText(i));
    }
    add(*w, "tooltip", w->toolTip());
  }
}

// Everything the panel shows that is not a message box: the window without a device and with
// one, its tray menu, and each of its dialogs.
QStringList PanelTexts() {
  QStringList out;
  PanelHome home;
  SimBus bus;
  {
    Panel panel;
    panel.Open(bus.uri());
    CollectTexts(*panel.window, QStringLiteral("window without device"), out);
  }
  if (!bus.Plug()) return {};
  Panel panel;
  panel.Open(bus.uri());
  if (!panel.WaitParams()) return {};
  CollectTexts(*panel.window, QStringLiteral("window"), out);
  for (const QAction* action : panel.window->tray_icon()->contextMenu()->actions()) {
    out << QStringLiteral("tray menu\t") + action->text();
  }
  const ui::AboutTexts about{QStringLiteral("Orbel"), QStringLiteral("QZ3"),
                             QStringLiteral("1.0.2"), QStringLiteral("1.0"),
                             QStringLiteral("123"),   QString()};
  CollectTexts(ui::CAboutDlg(about, panel.window.get()), QStringLiteral("about"), out);
  CollectTexts(ui::NameInput(panel.window.get()), QStringLiteral("name"), out);
  CollectTexts(ui::CParaReplace(presets::BuiltinPresets(), panel.window.get()),
               QStringLiteral("replace"), out);
  CollectTexts(ui::CTeXiaoEdit(0, 1, panel.window.get(), panel.window.get()), QStringLiteral("pad"),
               out);
  return out;
}

QString TextsFile(const char* language) {
  return QStringLiteral(QZ3_TEXTS_DIR "/texts_%1.txt").arg(QLatin1String(language));
}

}  // namespace

class PanelLanguageTest : public QObject {
  Q_OBJECT

 private:
  static QString ButtonText(QMessageBox::StandardButton which) {
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("t"), QStringLiteral("x"),
                    QMessageBox::Ok | QMessageBox::Cancel);
    return box.button(which)->text();
  }

 private slots:
  // The panel's own texts (its caption here) and Qt's buttons, by locale: Chinese for every
  // Chinese locale, English for every other one that has no translation of its own.
  void standardButtonsSpeakThePanelsLanguage_data() {
    QTest::addColumn<QString>("locale");
    QTest::addColumn<bool>("chinese");
    QTest::addColumn<QString>("ok");
    QTest::addColumn<QString>("cancel");
    const QString ok = QString::fromUtf8("确定");
    const QString cancel = QString::fromUtf8("取消");
    QTest::newRow("Chinese") << "zh_CN" << true << ok << cancel;
    QTest::newRow("Chinese, Singapore") << "zh_SG" << true << ok << cancel;
    QTest::newRow("Chinese, Hong Kong")
        << "zh_HK" << true << QString::fromUtf8("確定") << QString::fromUtf8("取消");
    QTest::newRow("Chinese, Taiwan")
        << "zh_TW" << true << QString::fromUtf8("確定") << QString::fromUtf8("取消");
    QTest::newRow("English, US") << "en_US" << false << "OK"
                                 << "Cancel";
    QTest::newRow("English, UK") << "en_GB" << false << "OK"
                                 << "Cancel";
    // No translation of the panel into these: English, and Qt's buttons with it.
    for (const char* other : {"de_DE", "C", "fr_FR", "ja_JP", "ko_KR", "ru_RU"}) {
      QTest::newRow(other) << other << false << "OK"
                           << "Cancel";
    }
  }

  void standardButtonsSpeakThePanelsLanguage() {
    QFETCH(QString, locale);
    QFETCH(bool, chinese);
    QFETCH(QString, ok);
    QFETCH(QString, cancel);
    const ui::PanelLanguage language{QLocale(locale)};
    QCOMPARE(language.chinese(), chinese);
    QCOMPARE(ui::PanelLanguage::ChineseNow(), chinese);
    QCOMPARE(ButtonText(QMessageBox::Ok), ok);
    QCOMPARE(ButtonText(QMessageBox::Cancel), cancel);
    const QString caption = ui::Shown("qz3::ui", ui::kPanelCaption);
    QCOMPARE(caption, chinese ? QString::fromUtf8("Vantri面板-Velmar")
                              : QStringLiteral("Vantri Panel - Velmar"));
  }

  void translatorsLeaveWithTheirObject() {
    { const ui::PanelLanguage chinese{QLocale(QStringLiteral("zh_CN"))}; }
    QCOMPARE(ButtonText(QMessageBox::Ok), QStringLiteral("OK"));
  }

  // The Chinese panel reads exactly as it always has: every text, byte for byte, as recorded
  // in texts_zh_CN.txt before the panel could speak anything else.
  void chineseTextsAreUnchanged() {
    const ui::PanelLanguage language{QLocale(QStringLiteral("zh_CN"))};
    const QStringList texts = PanelTexts();
    QVERIFY(texts.size() > 150);
    QFile file(TextsFile("zh_CN"));
    if (qEnvironmentVariableIsSet("QZ3_RECORD_TEXTS")) {
      QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
      file.write((texts.join('\n') + '\n').toUtf8());
      QFAIL("texts recorded; run again without QZ3_RECORD_TEXTS");
    }
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
    const QStringList recorded = QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    for (qsizetype i = 0; i < std::min(texts.size(), recorded.size()); ++i) {
      QCOMPARE(texts[i], recorded[i]);
    }
    QCOMPARE(texts.size(), recorded.size());
  }

  // The English panel: no Chinese left in any text it shows, except the names that come from
  // the device or the preset table (effect list, quick presets, pads and their sounds).
  void englishTextsHoldNoChinese() {
    const ui::PanelLanguage language{QLocale(QStringLiteral("en_US"))};
    QVERIFY(!language.chinese());
    const QStringList texts = PanelTexts();
    QVERIFY(texts.size() > 150);
    QStringList names = {ui::ControlName(ctl::kEffectList) + ".item"};
    for (const int id : ctl::kQuickPresetButtons) names << ui::ControlName(id) + ".text";
    for (const int id : ctl::kPadButtons) names << ui::ControlName(id) + ".text";
    int checked = 0;
    for (const QString& line : texts) {
      const QString key = line.section('\t', 0, 0);
      if (std::any_of(names.begin(), names.end(),
                      [&](const QString& n) { return key.endsWith('/' + n); })) {
        continue;
      }
      ++checked;
      const QString text = line.section('\t', 1);
      for (const QChar c : text) {
        QVERIFY2(c.unicode() < 0x2E80 || c.unicode() > 0xFFEF, qPrintable(line));
      }
    }
    QVERIFY(checked > 100);
  }

  // Run by the test suite once with LANG=en_US.UTF-8 and once with LANG=zh_CN.UTF-8.
  void followsTheUsersLocale() {
    const QByteArray expected = qgetenv("QZ3_EXPECT_PANEL_LANGUAGE");
    if (expected.isEmpty()) QSKIP("started without a locale to expect");
    const ui::PanelLanguage language;
    QCOMPARE(language.chinese(), expected == "zh");
  }
};

}  // namespace qz3::uitest

QTEST_MAIN(qz3::uitest::PanelLanguageTest)
#include "panel_language_test.moc"
