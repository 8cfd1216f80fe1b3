// The panel on a desktop: the hidden start, the tray's tooltip, the autostart entry, desktop
// notifications (also over a private session bus), and online updates left alone when no
// service is configured.
#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QElapsedTimer>
#include <QFile>
#include <QMenu>
#include <QProcess>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QTest>
#include <algorithm>
#include <csignal>
#include <string>
#include <vector>

#include "ui/autostart.h"
#include "ui/desktop_notifier.h"
#include "ui/panel_app.h"
#include "ui/panel_icon.h"
#include "ui_test_support.h"
#include "update/firmware_check.h"

namespace qz3::uitest {

// Stands in for the desktop's notification server on a private bus.
class FakeNotifications : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
 public:
  struct Call {
    QString app, summary, body;
    QVariantMap hints;
  };
  std::vector<Call> calls;

 public slots:
  uint Notify(const QString& app, uint, const QString&, const QString& summary, const QString& body,
              const QStringList&, const QVariantMap& hints, int) {
    calls.push_back({app, summary, body, hints});
    return static_cast<uint>(calls.size());
  }
};

// A dbus-daemon of this test alone, ended with it.
class PrivateBus {
 public:
  PrivateBus() {
    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    if (daemon.isEmpty()) return;
    process_.start(daemon, {QStringLiteral("--session"), QStringLiteral("--nofork"),
                            QStringLiteral("--print-address=1")});
    if (!process_.waitForStarted(15000)) return;
    while (!process_.canReadLine() && process_.waitForReadyRead(15000)) {
    }
    address_ = QString::fromUtf8(process_.readLine()).trimmed();
  }
  ~PrivateBus() {
    process_.terminate();
    process_.waitForFinished(5000);
  }
  QString address() const { return address_; }

 private:
  QProcess process_;
  QString address_;
};

class DesktopTest : public QObject {
  Q_OBJECT

  PanelHome home_;
  SimBus empty_bus_;  // nothing is ever plugged in here

  void OpenWithoutDevice(Panel& panel) { panel.Open(empty_bus_.uri()); }

  // Runs desktop-file-validate on `path`; empty when it finds nothing to say.
  static QString Validate(const QString& path) {
    QProcess validate;
    validate.start(QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate")), {path});
    if (!validate.waitForFinished(10000)) return QStringLiteral("desktop-file-validate hangs");
    const QString out =
        QString::fromUtf8(validate.readAllStandardOutput() + validate.readAllStandardError());
    return validate.exitCode() == 0 ? out.trimmed() : QStringLiteral("failed: ") + out;
  }

 private slots:
  // The icon is drawn when a size is first asked for; every size it offers (an X11 window's icon
  // property takes them all) comes out at that size: a blue tile with round corners.
  void iconIsDrawnAtEverySizeItOffers() {
    const QIcon icon = ui::PanelIcon();
    const QList<QSize> sizes = icon.availableSizes();
    QCOMPARE(sizes.size(), 7);
    for (const QSize& size : sizes) {
      const QImage image = icon.pixmap(size).toImage();
      QCOMPARE(image.size(), size);
      QCOMPARE(qAlpha(image.pixel(0, 0)), 0);  // outside the round corner
      const QColor tile = image.pixelColor(size.width() / 8, size.height() / 2);
      QCOMPARE(tile.alpha(), 255);
      QVERIFY2(tile.blue() > tile.red() + 60, qPrintable(QString::number(size.width())));
    }
    // A size between those offered is drawn at that size, not scaled from another.
    QCOMPARE(icon.pixmap(QSize(40, 40)).size(), QSize(40, 40));
  }

  void hiddenOptionIsParsed() {
    const struct {
      std::vector<std::string> args;
      bool ok, hidden;
    } cases[] = {
        {{}, true, false},
        {{"--hidden"}, true, true},
        {{"--simulate", "--hidden", "--trace"}, true, true},
        {{"--hide"}, false, false},
    };
    for (const auto& c : cases) {
      const auto parsed = ui::ParseArguments(c.args);
      QCOMPARE(parsed.ok(), c.ok);
      if (parsed) QCOMPARE(parsed->hidden, c.hidden);
    }
    QVERIFY(ui::UsageText().find("--hidden") != std::string_view::npos);
    QVERIFY(ui::UsageText().find("--version") != std::string_view::npos);
  }

  // What --hidden does at start: straight to the tray, or minimised where there is none.
  void hiddenStartGoesToTheTray() {
    for (const bool tray : {true, false}) {
      Panel panel;
      panel.tray = tray;
      OpenWithoutDevice(panel);
      ui::Cr8panelDlg& w = *panel.window;
      w.MinimizeToTray();
      QCOMPARE(w.tray_icon()->isVisible(), tray);
      QCOMPARE(w.isVisible(), !tray);
      QCOMPARE(bool(w.windowState() & Qt::WindowMinimized), !tray);
      if (tray) {
        emit w.tray_icon()->activated(QSystemTrayIcon::Trigger);
        QVERIFY(w.isVisible());
        QVERIFY(!w.tray_icon()->isVisible());
      }
    }
  }

  // The tooltip names the device's state and, once it reports one, its battery.
  void tooltipShowsStatusAndBattery() {
    SimBus bus;
    sim::SimConfig config;
    config.battery = 395;
    config.battery_period = std::chrono::milliseconds(50);
    QVERIFY(bus.Plug(config));
    Panel panel;
    panel.Open(bus.uri());
    QVERIFY(panel.WaitParams());
    ui::Cr8panelDlg& w = *panel.window;
    w.MinimizeToTray();
    QZ3_TRY_COMPARE(w.tray_icon()->toolTip(),
                    QString::fromUtf8("Vantri面板\nVelmarVantri连接\n电量：3.95 V"),
                    kConnectTimeoutMs);
    bus.Unplug();
    QZ3_TRY_COMPARE(w.tray_icon()->toolTip(), QString::fromUtf8("Vantri面板\n没有找到Velmar声卡"),
                    kConnectTimeoutMs);
  }

  // "开机自动启动" writes the entry (starting the panel hidden) and removes it again, under
  // $XDG_CONFIG_HOME or, without it, ~/.config.
  void autostartEntryIsWrittenAndRemoved() {
    const QByteArray saved_home = qgetenv("HOME");
    for (const bool xdg : {true, false}) {
      QTemporaryDir dir;
      if (xdg) {
        qputenv("XDG_CONFIG_HOME", (dir.path() + "/config").toLocal8Bit());
      } else {
        qunsetenv("XDG_CONFIG_HOME");
        qputenv("HOME", dir.path().toLocal8Bit());
      }
      const QString entry =
          dir.path() + (xdg ? "/config" : "/.config") + "/autostart/qz3-panel.desktop";
      Panel panel;
      OpenWithoutDevice(panel);
      QAction* action = panel.window->autostart_action();
      QVERIFY(action->isCheckable());
      QVERIFY(!action->isChecked());

      action->trigger();
      QVERIFY(action->isChecked());
      QVERIFY2(QFile::exists(entry), qPrintable(entry));
      QFile file(entry);
      QVERIFY(file.open(QIODevice::ReadOnly));
      const QString text = QString::fromUtf8(file.readAll());
      QVERIFY2(text.contains("\nExec=" + QCoreApplication::applicationFilePath() + " --hidden\n"),
               qPrintable(text));
      QCOMPARE(Validate(entry), QString());

      action->trigger();
      QVERIFY(!action->isChecked());
      QVERIFY(!QFile::exists(entry));

      // Written again and then removed by hand: the menu shows it unchecked.
      action->trigger();
      QVERIFY(QFile::remove(entry));
      emit panel.window->tray_icon()->contextMenu()->aboutToShow();
      QVERIFY(!action->isChecked());
    }
    qunsetenv("XDG_CONFIG_HOME");
    qputenv("HOME", saved_home);
  }

  // A program path with characters the Exec key reserves is quoted so that it stays one
  // argument.
  void autostartExecQuotesThePath() {
    const struct {
      QString program, exec;
    } cases[] = {
        {"/usr/bin/qz3-panel", "Exec=/usr/bin/qz3-panel --hidden"},
        {"/home/u/my apps/qz3-panel", R"(Exec="/home/u/my apps/qz3-panel" --hidden)"},
        {"/opt/a$b/qz3-panel", R"(Exec="/opt/a\\$b/qz3-panel" --hidden)"},
        {R"(/opt/say "hi"/qz3-panel)", R"(Exec="/opt/say \\"hi\\"/qz3-panel" --hidden)"},
    };
    QTemporaryDir dir;
    for (const auto& c : cases) {
      const QString text = ui::AutostartEntryText(c.program);
      QVERIFY2(text.contains(u'\n' + c.exec + u'\n'), qPrintable(text));
      QFile file(dir.path() + "/qz3-panel.desktop");
      QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
      file.write(text.toUtf8());
      file.close();
      QCOMPARE(Validate(file.fileName()), QString());
    }
  }

  // Notifications come only while the window is hidden: device removed and connected, and a
  // firmware update offered.
  void notificationsOnlyWhileHidden() {
    home_.service().OfferFirmware(sim::DemoFirmwareImage(4096), "1.0.3", "test");
    SimBus bus;
    qputenv("QZ3_VHID_DIR", bus.dir().toLocal8Bit());
    QVERIFY(bus.Plug());
    Panel panel;
    panel.Open(std::string(), /*watch_devices=*/true);
    ui::Cr8panelDlg& w = *panel.window;
    w.show();
    QVERIFY(panel.WaitParams());
    QZ3_TRY_COMPARE(panel.firmware_checks.size(), size_t{1}, kConnectTimeoutMs);
    QVERIFY(panel.notifications.empty());

    w.close();  // to the tray
    bus.Unplug();
    QZ3_TRY_COMPARE(panel.text(ctl::kStatus), QString::fromUtf8("没有找到Velmar声卡"),
                    kConnectTimeoutMs);
    QVERIFY(bus.Plug());
    QVERIFY(panel.WaitParams(2));
    QZ3_TRY_COMPARE(panel.firmware_checks.size(), size_t{2}, kConnectTimeoutMs);
    QCOMPARE(panel.firmware_checks.back(), true);
    const std::vector<QString> expected = {QString::fromUtf8("没有找到Velmar声卡|"),
                                           QString::fromUtf8("VelmarVantri连接|"),
                                           QString::fromUtf8("有新的固件版本|1.0.3")};
    QCOMPARE(panel.notifications, expected);
    const std::vector<QString> categories = {QStringLiteral("device.removed"),
                                             QStringLiteral("device.added"),
                                             QStringLiteral("x-qz3panel.update")};
    QCOMPARE(panel.notification_categories, categories);

    // Back on screen: silent again.
    emit w.tray_icon()->activated(QSystemTrayIcon::Trigger);
    bus.Unplug();
    QZ3_TRY_COMPARE(panel.text(ctl::kStatus), QString::fromUtf8("没有找到Velmar声卡"),
                    kConnectTimeoutMs);
    QCOMPARE(panel.notifications.size(), expected.size());
    qunsetenv("QZ3_VHID_DIR");
    home_.service().RemoveRelease(std::string(update::kFirmwareReleaseType));
  }

  // The notifier itself, on a bus of its own: nothing without a bus or without a server; with
  // one, the call arrives with the panel's name and its hints: the desktop file the
  // notification belongs to, and the category when there is one.
  void notifierSpeaksToTheServerOnTheBus() {
    ui::DesktopNotifier nowhere(
        QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), "none"));
    QVERIFY(!nowhere.Notify(QStringLiteral("a"), QStringLiteral("b")));

    PrivateBus bus;
    QVERIFY2(!bus.address().isEmpty(), "dbus-daemon did not start");
    QDBusConnection client = QDBusConnection::connectToBus(bus.address(), "client");
    QVERIFY(client.isConnected());
    ui::DesktopNotifier notifier(client);
    QVERIFY(!notifier.Notify(QStringLiteral("a"), QStringLiteral("b")));

    QDBusConnection server = QDBusConnection::connectToBus(bus.address(), "server");
    FakeNotifications fake;
    QVERIFY(server.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &fake,
                                  QDBusConnection::ExportAllSlots));
    QVERIFY(server.registerService(QStringLiteral("org.freedesktop.Notifications")));
    QVERIFY(notifier.Notify(QString::fromUtf8("VelmarVantri连接"), QStringLiteral("body"),
                            QString::fromLatin1(ui::kCategoryDeviceAdded)));
    QVERIFY(notifier.Notify(QStringLiteral("plain"), QString()));
    QZ3_TRY_COMPARE(fake.calls.size(), size_t{2}, kTryTimeoutMs);
    QCOMPARE(fake.calls[0].app, QStringLiteral("qz3-panel"));
    QCOMPARE(fake.calls[0].summary, QString::fromUtf8("VelmarVantri连接"));
    QCOMPARE(fake.calls[0].body, QStringLiteral("body"));
    const QVariantMap hints = {{QStringLiteral("desktop-entry"), QStringLiteral("qz3-panel")},
                               {QStringLiteral("category"), QStringLiteral("device.added")}};
    QCOMPARE(fake.calls[0].hints, hints);
    const QVariantMap plain = {{QStringLiteral("desktop-entry"), QStringLiteral("qz3-panel")}};
    QCOMPARE(fake.calls[1].hints, plain);
    QDBusConnection::disconnectFromBus("client");
    QDBusConnection::disconnectFromBus("server");
    QDBusConnection::disconnectFromBus("none");
  }

  // Without a configured service the window asks nothing: every request of the process goes
  // through a proxy here (the stand-in service, which records what reaches it), and the last
  // row shows that a configured service does reach it.
  void unconfiguredServiceAsksNothing() {
    const char* const proxies[] = {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy",
                                   "ALL_PROXY"};
    const QByteArray proxy = QByteArray::fromStdString(home_.service().base_url());
    for (const char* name : proxies) qputenv(name, proxy);
    qunsetenv("no_proxy");
    qunsetenv("NO_PROXY");
    const struct {
      const char* url;
      bool configured;
    } cases[] = {
        {"http://updates.example.com/admin/appios", true},
        {"", false},
        {"https://update.example.invalid/admin/appios", false},
    };
    // The configured row comes first: how long its two checks took to be answered here, under
    // this machine's load, sets how long the other rows watch for a request.
    qint64 answered_ms = 0;
    for (const auto& c : cases) {
      QFile::remove(home_.file(QStringLiteral("OrbelPanel.ini")));  // the notice is due
      home_.service().ClearRequests();
      SimBus bus;
      QVERIFY(bus.Plug());
      Panel panel;
      update::UpdateSettings settings;
      settings.service_url = c.url;
      settings.website_host = "www.example.invalid";
      settings.download_page = "http://www.example.invalid/Download";
      panel.update_settings = settings;
      QElapsedTimer opened;
      opened.start();
      panel.Open(bus.uri());
      QVERIFY(panel.WaitParams());
      if (c.configured) {
        // Both answered: no request of this row is still on its way to the service.
        QZ3_TRY_VERIFY(panel.panel_checks == 1 && panel.firmware_checks.size() == 1,
                       kConnectTimeoutMs);
        answered_ms = opened.elapsed();
        QVERIFY(!home_.service().requests().empty());
      } else {
        // Both checks are decided by now: the panel's when the window opened, the firmware
        // check's at the device's CP serial, before its parameters. One started all the same
        // would have reached the service well within three times what the configured row took.
        QTest::qWait(static_cast<int>(std::max<qint64>(500, 3 * answered_ms - opened.elapsed())));
        const auto requests = home_.service().requests();
        QVERIFY2(requests.empty(), requests.empty() ? "" : requests[0].raw.c_str());
        QVERIFY(panel.firmware_checks.empty());
      }
      panel.window->about_action()->trigger();
      QCOMPARE(panel.prompter.abouts.back().values.at(ctl::about::kUpdateService).isEmpty(),
               c.configured);
      if (!c.configured) {
        QVERIFY(panel.prompter.abouts.back()
                    .values.at(ctl::about::kUpdateService)
                    .contains(QString::fromUtf8("未配置")));
      }
    }
    for (const char* name : proxies) qunsetenv(name);
  }
};

}  // namespace qz3::uitest

QTEST_MAIN(qz3::uitest::DesktopTest)
#include "desktop_test.moc"
