// The panel's language: chosen from the locale, Chinese where the locale is Chinese or the
// panel has no translation for it, and Qt's standard buttons always in the panel's language.
#include <QAbstractButton>
#include <QLocale>
#include <QMessageBox>
#include <QTest>

#include "ui/panel_language.h"

namespace qz3::uitest {

class PanelLanguageTest : public QObject {
  Q_OBJECT

 private:
  static QString ButtonText(QMessageBox::StandardButton which) {
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("t"), QStringLiteral("x"),
                    QMessageBox::Ok | QMessageBox::Cancel);
    return box.button(which)->text();
  }

 private slots:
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
    // No German translation of the panel: Chinese, and Qt's buttons with it.
    QTest::newRow("German") << "de_DE" << true << ok << cancel;
    QTest::newRow("C") << "C" << true << ok << cancel;
    QTest::newRow("English, US") << "en_US" << false << "OK"
                                 << "Cancel";
    QTest::newRow("English, UK") << "en_GB" << false << "OK"
                                 << "Cancel";
  }

  void standardButtonsSpeakThePanelsLanguage() {
    QFETCH(QString, locale);
    QFETCH(bool, chinese);
    QFETCH(QString, ok);
    QFETCH(QString, cancel);
    const ui::PanelLanguage language{QLocale(locale)};
    QCOMPARE(language.chinese(), chinese);
    QCOMPARE(ButtonText(QMessageBox::Ok), ok);
    QCOMPARE(ButtonText(QMessageBox::Cancel), cancel);
  }

  void translatorsLeaveWithTheirObject() {
    { const ui::PanelLanguage chinese{QLocale(QStringLiteral("zh_CN"))}; }
    QCOMPARE(ButtonText(QMessageBox::Ok), QStringLiteral("OK"));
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
