// Online updates in the window, against a simulated Orbel and the stand-in update service: the
// firmware offer on the update button, the write it starts, packages that outlive their
// connection, the panel update notice, and the demo that brings both along.
#include <QImage>
#include <QPalette>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "link/wire.h"
#include "model/value_rules.h"
#include "ui/demo_mode.h"
#include "ui_test_support.h"
#include "update/panel_settings.h"

namespace qz3::uitest {
namespace {

using Setup = std::function<void(sim::UpdateService&)>;
// Makes the simulated device refuse one step of a firmware write.
using Refuse = std::function<void(sim::SimConfig&)>;
enum class Opens { kNothing, kLink, kDownloadPage };
// Breaks off a firmware write part-way (`during`), and puts things right again afterwards
// (`after`): the device's part of a failure that is not a refusal.
struct Interrupt {
  std::function<void(SimBus&)> during;
  std::function<void(SimBus&, Panel&)> after;
};

constexpr uint8_t kOpUpdateStart = 0x10;
constexpr const char* kFirmwareType = "qz3-release";
constexpr const char* kPanelType = "panel-qz3-release";
// A link file's link; the browser is never really asked to open it.
constexpr const char* kPanelLink = "http://127.0.0.1/orbel/qz3-panel-2.0.0.deb";

QString U(const char* utf8) {
  return QString::fromUtf8(utf8);
}

// What the window says when a firmware write ends without the device's confirmation.
const QString kImageRefusedText =
    U("声卡没有确认写入的固件，更新没有完成。\n"
      "请保持声卡连接，再点击更新按钮重试。如果仍然失败，请拔下声卡重新插入后再试。");
const QString kNoHeadwayText =
    U("写入固件时声卡停止了应答，更新没有完成。\n"
      "请检查USB线，拔下声卡重新插入，然后再点击更新按钮重试。");
const QString kRemovedText =
    U("写入固件时声卡被拔下，更新没有完成。\n"
      "请重新插入声卡，然后再点击更新按钮重试。写入完成之前请不要拔下声卡。");

std::vector<uint8_t> Image(size_t size, uint8_t seed) {
  std::vector<uint8_t> image(size);
  for (size_t i = 0; i < size; ++i) image[i] = static_cast<uint8_t>(seed + i * 13 + (i >> 7));
  return image;
}

// The checkVersion requests of one release type, as the service received them.
std::vector<std::string> Checks(const sim::UpdateService& service, const char* type) {
  const std::string tag = std::string("\"type\" : \"") + type + "\"";
  std::vector<std::string> bodies;
  for (const sim::RecordedRequest& r : service.requests()) {
    if (r.target == sim::kServicePath && r.body.find(tag) != std::string::npos) {
      bodies.push_back(r.body);
    }
  }
  return bodies;
}

bool Fetched(const sim::UpdateService& service, const std::string& path) {
  for (const sim::RecordedRequest& r : service.requests()) {
    if (r.method == "GET" && r.target == path) return true;
  }
  return false;
}

QString FirmwarePrompt(const char* description, const char* current, const char* next) {
  return U("改善内容：") + U(description) + U("\n当前版本：") + U(current) + U("\n新的版本：") +
         U(next) + U("\n更新过程中请保持Orbel连接电脑\n是否需要更新？");
}

QString FirmwareVersionShown(Panel& panel) {
  panel.window->about_action()->trigger();
  return panel.prompter.abouts.back().values.at(ctl::about::kFirmwareVersion);
}

std::string LastDate(const PanelHome& home) {
  return update::ReadProfileString(home.file(QStringLiteral("OrbelPanel.ini")).toStdString(),
                                   "Setting", "last_date", "null");
}

}  // namespace
}  // namespace qz3::uitest

Q_DECLARE_METATYPE(qz3::uitest::Setup)
Q_DECLARE_METATYPE(qz3::uitest::Opens)
Q_DECLARE_METATYPE(qz3::uitest::Refuse)
Q_DECLARE_METATYPE(qz3::uitest::Interrupt)

namespace qz3::uitest {

class PanelUpdateTest : public QObject {
  Q_OBJECT

 private slots:
  void buttonShowsWhatTheServiceOffers_data() {
    QTest::addColumn<Setup>("setup");
    QTest::addColumn<bool>("offered");

    const auto offer = [](const char* version) {
      return Setup([version](sim::UpdateService& s) {
        s.OfferFirmware(Image(600, 1), version, "修复啸叫");
      });
    };
    QTest::newRow("newer firmware") << offer("1.0.3") << true;
    QTest::newRow("nothing offered") << Setup([](sim::UpdateService&) {}) << false;
    QTest::newRow("the device's own version") << offer("1.0.2") << false;
    QTest::newRow("query cut off") << Setup([](sim::UpdateService& s) {
      s.OfferFirmware(Image(600, 1), "1.0.3", "x");
      sim::ServeFault fault;
      fault.cut_off_first = 1000;
      s.SetServiceFault(fault);
    }) << false;
    QTest::newRow("image fails its checksum") << Setup([](sim::UpdateService& s) {
      s.OfferFirmware(Image(600, 1), "1.0.3", "x");
      sim::ReleaseOffer wrong;
      wrong.software_version = "1.0.3";
      wrong.url_path = "/firmware/qz3-1.0.3.bin";
      wrong.checksum = "deadbeef";
      s.SetRelease(kFirmwareType, wrong);
    }) << false;
  }

  void buttonShowsWhatTheServiceOffers() {
    QFETCH(Setup, setup);
    QFETCH(bool, offered);
    PanelHome home;
    setup(home.service());
    SimBus bus;
    QVERIFY(bus.Plug());
    Panel panel;
    panel.Open(bus.uri());
    QZ3_TRY_COMPARE(panel.firmware_checks.size(), size_t{1}, kConnectTimeoutMs);
    QCOMPARE(panel.firmware_checks[0], offered);
    QCOMPARE(panel.text(ctl::kUpdateButton), offered ? U("有新版本,点击更新") : U("无新版本"));
    QCOMPARE(panel.enabled(ctl::kUpdateButton), offered);
    // The service was asked about this device's versions.
    const auto checks = Checks(home.service(), kFirmwareType);
    QCOMPARE(checks.size(), size_t{1});
    QVERIFY(checks[0].find(R"("hardwareVersion":"1.0","softwareVersion" : "1.0.2")") !=
            std::string::npos);
  }

  void oneCheckPerConnection() {
    PanelHome home;
    sim::UpdateService& service = home.service();
    service.OfferFirmware(Image(600, 2), "1.0.3", "x");
    sim::ServeFault slow;
    slow.delay = std::chrono::milliseconds(1000);
    service.SetServiceFault(slow);
    SimBus bus;
    QVERIFY(bus.Plug());
    Panel panel;
    panel.Open(bus.uri());
    // While the check waits for its answer, the CP serial comes again: nothing more is asked.
    QZ3_TRY_COMPARE(Checks(service, kFirmwareType).size(), size_t{1}, kConnectTimeoutMs);
    panel.window->OnEngineNotify(protocol::kNotifyCpSerial, 0);
    QZ3_TRY_COMPARE(panel.firmware_checks.size(), size_t{1}, kConnectTimeoutMs);
    QCOMPARE(Checks(service, kFirmwareType).size(), size_t{1});

    // A new connection forgets the package at once and checks again.
    service.SetServiceFault({});
    panel.session().HandleArrival();
    QCOMPARE(panel.text(ctl::kUpdateButton), U("无新版本"));
    QVERIFY(!panel.enabled(ctl::kUpdateButton));
    QZ3_TRY_COMPARE(panel.firmware_checks.size(), size_t{2}, kConnectTimeoutMs);
    QCOMPARE(panel.firmware_checks, (std::vector<bool>{true, true}));
    QCOMPARE(panel.text(ctl::kUpdateButton), U("有新版本,点击更新"));
    QCOMPARE(Checks(service, kFirmwareType).size(), size_t{2});
  }

  void windowClosesWhileChecksWait() {
    PanelHome home;
    home.service().OfferFirmware(Image(600, 7), "1.0.3", "x");
    home.service().OfferPanel("2.0.0");
    sim::ServeFault stall;
    stall.stall = true;
    home.service().SetServiceFault(stall);
    SimBus bus;
    QVERIFY(bus.Plug());
    Panel panel;
    panel.Open(bus.uri());
    QZ3_TRY_COMPARE(home.service().requests().size(), size_t{2}, kConnectTimeoutMs);
    // Both checks wait for answers that never come; the window ends them as it goes.
    panel.window.reset();
    QCoreApplication::processEvents();
    QVERIFY(panel.firmware_checks.empty());
    QCOMPARE(panel.panel_checks, 0);
    QVERIFY(panel.prompter.confirms.empty());
  }

  void clickWritesTheOfferedFirmware() {
    PanelHome home;
    const std::vector<uint8_t> image = Image(1000, 3);
    home.service().OfferFirmware(image, "1.0.3", "修复啸叫");
    SimBus bus;
    QVERIFY(bus.Plug());
    Panel panel;
    panel.Open(bus.uri());
    QVERIFY(panel.WaitParams());
    QZ3_TRY_COMPARE(panel.text(ctl::kUpdateButton), U("有新版本,点击更新"), kConnectTimeoutMs);
    const QString prompt = FirmwarePrompt("修复啸叫", "1.0.2", "1.0.3");

    // Cancel sends nothing and leaves the button for another try.
    panel.prompter.confirm_answer = false;
    panel.button(ctl::kUpdateButton)->click();
    QCOMPARE(panel.prompter.confirms.size(), size_t{1});
    QCOMPARE(panel.prompter.confirms[0].title, U("更新提醒"));
    QCOMPARE(panel.prompter.confirms[0].text, prompt);
    QVERIFY(panel.enabled(ctl::kUpdateButton));
    QVERIFY(panel.enabled(ctl::kMonitorVolume));
    QVERIFY(Barrier(panel, bus));
    QCOMPARE(bus.Count(kOpUpdateStart), 0);

    // OK: the device controls and the button are disabled, the caption stays.
    panel.prompter.confirm_answer = true;
    panel.button(ctl::kUpdateButton)->click();
    QCOMPARE(panel.prompter.confirms.size(), size_t{2});
    QCOMPARE(panel.prompter.confirms[1].text, prompt);
    for (const int id : model::DeviceControls()) {
      QVERIFY2(!panel.enabled(id), qPrintable(QStringLiteral("control %1 is enabled").arg(id)));
    }
    QVERIFY(!panel.enabled(ctl::kUpdateButton));
    QCOMPARE(panel.text(ctl::kUpdateButton), U("有新版本,点击更新"));
    QZ3_TRY_COMPARE(panel.text(ctl::kProgressText), U("写入完成，更新成功"), kConnectTimeoutMs);
    // The last block started at 968 of 1000 bytes.
    QCOMPARE(qobject_cast<QProgressBar*>(panel.control(ctl::kProgressBar))->value(), 96);
    QVERIFY(bus.Query([](sim::SimDevice& d) { return d.image_confirmed(); }));
    QCOMPARE(bus.Query([](sim::SimDevice& d) { return d.image(); }), image);
    QCOMPARE(bus.Count(kOpUpdateStart), 1);
    QVERIFY(!panel.enabled(ctl::kUpdateButton));

    // Connected again, the device reports the written version, and nothing newer is offered.
    panel.session().HandleArrival();
    QZ3_TRY_COMPARE(panel.firmware_checks.size(), size_t{2}, kConnectTimeoutMs);
    QCOMPARE(panel.firmware_checks[1], false);
    QCOMPARE(panel.text(ctl::kUpdateButton), U("无新版本"));
    QVERIFY(!panel.enabled(ctl::kUpdateButton));
    QCOMPARE(FirmwareVersionShown(panel), QStringLiteral("1.0.3"));
  }

  void promptOutlivingItsConnectionWritesNothing() {
    PanelHome home;
    home.service().OfferFirmware(Image(600, 4), "1.0.3", "x");
    SimBus bus;
    QVERIFY(bus.Plug());
    Panel panel;
    panel.Open(bus.uri());
    QVERIFY(panel.WaitParams());
    QZ3_TRY_VERIFY(panel.enabled(ctl::kUpdateButton), kConnectTimeoutMs);
    // While the prompt is open the device is connected again and its new check offers a
    // package; then the user says OK to the prompt of the old one.
    bool reoffered = false;
    panel.prompter.confirm_answer = true;
    panel.prompter.while_confirming = [&panel, &reoffered] {
      panel.session().HandleArrival();
      reoffered = QTest::qWaitFor([&panel] { return panel.firmware_checks.size() == 2; },
                                  kConnectTimeoutMs);
    };
    panel.button(ctl::kUpdateButton)->click();
    panel.prompter.while_confirming = nullptr;
    QVERIFY(reoffered);
    QCOMPARE(panel.firmware_checks, (std::vector<bool>{true, true}));
    // Nothing is written: the new package waits for a click and a prompt of its own.
    QVERIFY(panel.WaitParams(2));
    QVERIFY(Barrier(panel, bus));
    QCOMPARE(bus.Count(kOpUpdateStart), 0);
    QCOMPARE(panel.text(ctl::kUpdateButton), U("有新版本,点击更新"));
    QVERIFY(panel.enabled(ctl::kUpdateButton));
    QVERIFY(panel.enabled(ctl::kMonitorVolume));
    QCOMPARE(panel.text(ctl::kProgressText), QStringLiteral("0%"));
    QCOMPARE(panel.prompter.confirms.size(), size_t{1});
  }

  void packageOfARemovedDeviceIsDropped() {
    PanelHome home;
    sim::UpdateService& service = home.service();
    // The first device's image comes late.
    const std::vector<uint8_t> late = Image(800, 5);
    service.OfferFirmware(late, "1.0.3", "旧");
    sim::ServedFile slow{
        std::string(late.begin(), late.end()), 200, "application/octet-stream", {}, {}};
    slow.fault.delay = std::chrono::milliseconds(1500);
    service.SetFile("/firmware/qz3-1.0.3.bin", slow);
    SimBus bus;
    QVERIFY(bus.Plug());
    Panel panel;
    panel.Open(bus.uri());
    QZ3_TRY_VERIFY(Fetched(service, "/firmware/qz3-1.0.3.bin"), kConnectTimeoutMs);

    bus.Unplug();
    QZ3_TRY_COMPARE(panel.text(ctl::kStatus), U("没有找到Velmar声卡"), kConnectTimeoutMs);
    QCOMPARE(panel.text(ctl::kUpdateButton), U("无新版本"));
    // The removal stops the download (the client's failure line in the trace) instead of
    // letting its package come in while no device is there.
    QZ3_TRY_VERIFY(panel.trace.text().find("dwError = ") != std::string::npos, kConnectTimeoutMs);
    QCOMPARE(panel.text(ctl::kUpdateButton), U("无新版本"));

    // The next device gets an offer of its own, which comes at once.
    const std::vector<uint8_t> own = Image(700, 6);
    service.OfferFirmware(own, "1.0.4", "新");
    QVERIFY(bus.Plug());
    panel.session().HandleArrival();
    QZ3_TRY_COMPARE(panel.text(ctl::kUpdateButton), U("有新版本,点击更新"), kConnectTimeoutMs);
    QCOMPARE(panel.firmware_checks, std::vector<bool>{true});

    panel.prompter.confirm_answer = true;
    panel.button(ctl::kUpdateButton)->click();
    QCOMPARE(panel.prompter.confirms.back().text, FirmwarePrompt("新", "1.0.2", "1.0.4"));
    QZ3_TRY_COMPARE(panel.text(ctl::kProgressText), U("写入完成，更新成功"), kConnectTimeoutMs);
    QCOMPARE(bus.Query([](sim::SimDevice& d) { return d.image(); }), own);
  }

  void panelNoticeOpensTheRightLink_data() {
    QTest::addColumn<Setup>("setup");
    QTest::addColumn<bool>("answer");
    QTest::addColumn<Opens>("opens");

    const Setup link_file = [](sim::UpdateService& s) { s.OfferPanel("2.0.0", kPanelLink); };
    QTest::newRow("the link file's link") << link_file << true << Opens::kLink;
    QTest::newRow("cancelled") << link_file << false << Opens::kNothing;
    QTest::newRow("no link in the file") << Setup([](sim::UpdateService& s) {
      s.OfferPanel("2.0.0");
      s.SetFile("/panel/link.txt", sim::ServedFile{"no link here", 200, "text/plain", {}, {}});
    }) << true << Opens::kDownloadPage;
    QTest::newRow("not a web link")
        << Setup([](sim::UpdateService& s) { s.OfferPanel("2.0.0", "file:///etc/passwd"); }) << true
        << Opens::kDownloadPage;
    QTest::newRow("link file of 1024 bytes") << Setup([](sim::UpdateService& s) {
      s.OfferPanel("2.0.0", kPanelLink);
      sim::ReleaseOffer offer;
      offer.software_version = "2.0.0";
      offer.url_path = "/panel/link.txt";
      offer.filesize = 1024;
      s.SetRelease(kPanelType, offer);
    }) << true << Opens::kDownloadPage;
  }

  void panelNoticeOpensTheRightLink() {
    QFETCH(Setup, setup);
    QFETCH(bool, answer);
    QFETCH(Opens, opens);
    PanelHome home;
    setup(home.service());
    SimBus bus;  // no device
    Panel panel;
    panel.prompter.confirm_answer = answer;
    panel.Open(bus.uri());
    QZ3_TRY_COMPARE(panel.panel_checks, 1, kConnectTimeoutMs);

    QCOMPARE(panel.prompter.confirms.size(), size_t{1});
    QCOMPARE(panel.prompter.confirms[0].title, U("新面板提醒"));
    QCOMPARE(panel.prompter.confirms[0].text,
             U("    Orbel面板有更新的版本(2.0.0)，请到Velmar官网（") +
                 QString::fromStdString(home.website_host()) +
                 U("）下载，或找Velmar售后获取。\n    是否去官网下载？"));
    // The day is remembered whatever the answer.
    QCOMPARE(LastDate(home), update::TodayText());
    switch (opens) {
      case Opens::kNothing:
        QVERIFY(panel.opened.empty());
        break;
      case Opens::kLink:
        QCOMPARE(panel.opened, std::vector<QUrl>{QUrl(QString::fromUtf8(kPanelLink))});
        break;
      case Opens::kDownloadPage:
        QCOMPARE(panel.opened,
                 std::vector<QUrl>{QUrl(QString::fromStdString(home.download_page()))});
        break;
    }
  }

  // The notice's check (libcurl, TLS and a request on a thread of its own) keeps off the way of
  // the device's values to the controls: it is asked for once they are shown, however slow the
  // link.
  void panelCheckWaitsForTheDevicesValues() {
    PanelHome home;
    SimBus bus;
    sim::VhidServerOptions slow;
    slow.latency = std::chrono::milliseconds(40);
    QVERIFY(bus.Plug({}, slow));
    // Whether the device had been asked for its values when the service was asked for the
    // notice (read on the service's thread, as the request comes).
    std::mutex mutex;
    std::optional<bool> after_params;
    const std::string tag = std::string("\"type\" : \"") + kPanelType + "\"";
    home.service().set_request_observer([&](const sim::RecordedRequest& r) {
      if (r.body.find(tag) == std::string::npos) return;
      const bool asked_for_params = bus.Count(link::kOpGetPara) > 0;
      const std::lock_guard lock(mutex);
      if (!after_params) after_params = asked_for_params;
    });
    Panel panel;
    panel.Open(bus.uri());
    QZ3_TRY_COMPARE(panel.panel_checks, 1, kConnectTimeoutMs);
    QVERIFY(panel.params >= 1);
    const std::lock_guard lock(mutex);
    QVERIFY(after_params);
    QVERIFY(*after_params);
    home.service().set_request_observer(nullptr);
  }

  void panelNoticeComesOncePerDay() {
    PanelHome home;
    sim::UpdateService& service = home.service();
    SimBus bus;
    Panel panel;
    panel.prompter.confirm_answer = false;

    // A day on which nothing newer is announced: no prompt, no date, so the next start asks.
    panel.Open(bus.uri());
    QZ3_TRY_COMPARE(panel.panel_checks, 1, kConnectTimeoutMs);
    QVERIFY(panel.prompter.confirms.empty());
    QVERIFY(!QFile::exists(home.file(QStringLiteral("OrbelPanel.ini"))));

    service.OfferPanel("2.0.0", kPanelLink);
    panel.Open(bus.uri());
    QZ3_TRY_COMPARE(panel.panel_checks, 2, kConnectTimeoutMs);
    QCOMPARE(panel.prompter.confirms.size(), size_t{1});
    QCOMPARE(Checks(service, kPanelType).size(), size_t{2});

    // The same day the service is not asked again. A due panel check would start as the
    // device's values are shown, just before the firmware check, so by the time the firmware
    // check has answered it would have been asked for.
    QVERIFY(bus.Plug());
    panel.Open(bus.uri());
    QZ3_TRY_COMPARE(panel.firmware_checks.size(), size_t{1}, kConnectTimeoutMs);
    panel.window.reset();  // ends any check still running
    QCOMPARE(Checks(service, kPanelType).size(), size_t{2});
    QCOMPARE(panel.panel_checks, 2);
    QCOMPARE(panel.prompter.confirms.size(), size_t{1});

    // Another day.
    QVERIFY(update::WriteProfileString(home.file(QStringLiteral("OrbelPanel.ini")).toStdString(),
                                       "Setting", "last_date", "2000-1-1"));
    panel.Open(bus.uri());
    QZ3_TRY_COMPARE(panel.panel_checks, 3, kConnectTimeoutMs);
    QCOMPARE(panel.prompter.confirms.size(), size_t{2});
    QCOMPARE(LastDate(home), update::TodayText());
  }

  void demoUpdatesItsDevice() {
    PanelHome home;
    ui::DemoMode demo;
    ui::DemoMode::Options options;
    options.restart_after = std::chrono::milliseconds(0);
    options.away = std::chrono::milliseconds(200);
    const Error error = demo.Start(options);
    QVERIFY2(!error, text::ErrorText(error).c_str());
    Panel panel;
    panel.update_settings = demo.update_settings();
    panel.prompter.confirm_answer = true;
    panel.Open(demo.device_uri(), /*watch_devices=*/true);
    demo.Attach(*panel.window);

    QVERIFY(panel.WaitParams());
    QZ3_TRY_COMPARE(panel.text(ctl::kUpdateButton), U("有新版本,点击更新"), kConnectTimeoutMs);
    QCOMPARE(FirmwareVersionShown(panel), QStringLiteral("1.0.2"));
    QSignalSpy written(panel.window.get(), &ui::Cr8panelDlg::firmwareWritten);
    panel.button(ctl::kUpdateButton)->click();
    QCOMPARE(panel.prompter.confirms.back().text,
             FirmwarePrompt(ui::kDemoFirmwareDescription, "1.0.2", "1.0.3"));
    // A real event loop: QTRY's pauses between polls would hold up every block.
    QVERIFY(written.count() > 0 || written.wait(60000));

    // The device restarts with its new firmware, which is the newest there is.
    QZ3_TRY_COMPARE(panel.firmware_checks.size(), size_t{2}, kConnectTimeoutMs);
    QCOMPARE(panel.firmware_checks, (std::vector<bool>{true, false}));
    QVERIFY(panel.WaitParams(2));
    QCOMPARE(FirmwareVersionShown(panel), QStringLiteral("1.0.3"));
    QCOMPARE(panel.text(ctl::kUpdateButton), U("无新版本"));
    QCOMPARE(panel.text(ctl::kProgressText), QStringLiteral("0%"));
    // The demo announces no newer panel: its notice never prompts.
    QZ3_TRY_COMPARE(panel.panel_checks, 1, kConnectTimeoutMs);
    QCOMPARE(panel.prompter.confirms.size(), size_t{1});
    QVERIFY(Checks(home.service(), kPanelType).empty());
    panel.window.reset();
    qunsetenv("QZ3_VHID_DIR");
  }

  // What the screen shows of the bar while a write goes on: every sample, taken from the
  // window's backing store (what was really painted, not a fresh rendering), shows the bar
  // filled up to its value over its whole width, the part under the percentage label and the
  // parts beside it alike.
  void progressBarIsPaintedWhole() {
    PanelHome home;
    // 100 blocks: steps of 1%, each too small for the bar to repaint itself on its own.
    home.service().OfferFirmware(Image(4400, 5), "1.0.3", "x");
    SimBus bus;
    sim::VhidServerOptions slow;
    slow.latency = std::chrono::milliseconds(15);
    QVERIFY(bus.Plug({}, slow));
    Panel panel;
    panel.Open(bus.uri());
    QVERIFY(panel.WaitParams());
    QZ3_TRY_VERIFY(panel.enabled(ctl::kUpdateButton), kConnectTimeoutMs);
    auto* bar = qobject_cast<QProgressBar*>(panel.control(ctl::kProgressBar));
    QPalette palette = bar->palette();
    palette.setColor(QPalette::Highlight, QColor(255, 0, 0));
    bar->setPalette(palette);
    panel.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(panel.window.get()));

    const QRect area = InWindow(bar);
    // Columns of the bar (its frame left out) that show any of the fill colour.
    const auto filled_columns = [&] {
      const QImage shot =
          panel.window->screen()
              ->grabWindow(panel.window->winId(), area.x(), area.y(), area.width(), area.height())
              .toImage();
      std::vector<bool> columns;
      for (int x = 3; x < shot.width() - 3; ++x) {
        bool red = false;
        for (int y = 2; y < shot.height() - 2 && !red; ++y) {
          const QColor c = shot.pixelColor(x, y);
          red = c.red() > 120 && c.red() > 2 * c.green() && c.red() > 2 * c.blue();
        }
        columns.push_back(red);
      }
      return columns;
    };

    std::set<int> sampled;
    QString failure;
    const auto sample = [&] {
      const int value = bar->value();
      const std::vector<bool> columns = filled_columns();
      const double n = static_cast<double>(columns.size());
      for (size_t i = 0; i < columns.size(); ++i) {
        const double at = 100.0 * static_cast<double>(i) / n;
        const bool should = at < value - 4;
        const bool must_not = at > value + 4;
        if ((should && !columns[i]) || (must_not && columns[i])) {
          failure = QStringLiteral("at %1%: column %2 of %3 is %4")
                        .arg(value)
                        .arg(i)
                        .arg(columns.size())
                        .arg(columns[i] ? "filled" : "empty");
          return true;
        }
      }
      sampled.insert(value);
      return panel.text(ctl::kProgressText) == U("写入完成，更新成功");
    };
    panel.prompter.confirm_answer = true;
    panel.button(ctl::kUpdateButton)->click();
    QVERIFY(QTest::qWaitFor(sample, 60000));
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    // Steps left of the label (5% to 20%) as well as under it and beyond it were seen.
    QVERIFY(std::count_if(sampled.begin(), sampled.end(), [](int v) { return v > 0 && v <= 20; }) >=
            2);
    QVERIFY(std::count_if(sampled.begin(), sampled.end(), [](int v) { return v >= 40; }) >= 4);
  }

  // A write the device refuses, at whichever step, or whose transfer it does not confirm,
  // leaves the panel as it was before the click: the device controls that were enabled are
  // enabled again, the others stay off, and the update button offers the package again. A
  // second try, with the device willing, writes it.
  void failedWriteGivesThePanelBack_data() {
    QTest::addColumn<Refuse>("refuse");
    QTest::addColumn<QString>("message");

    QTest::newRow("start refused")
        << Refuse([](sim::SimConfig& c) { c.start_result = 5; }) << U("开始升级失败,0x05！");
    QTest::newRow("erase refused")
        << Refuse([](sim::SimConfig& c) { c.erase_result = 7; }) << U("擦除失败,0x07！");
    QTest::newRow("unlock refused") << Refuse([](sim::SimConfig& c) {
      c.unlock_required = true;
      c.unlock_result = 9;
    }) << U("解锁失败,0x09！");
    QTest::newRow("area refused") << Refuse([](sim::SimConfig& c) {
      c.unlock_required = true;
      c.select_result = 3;
    }) << U("选择升级区域失败,0x03！");
    // The end of the transfer not confirmed: the window's own message.
    QTest::newRow("over refused") << Refuse([](sim::SimConfig& c) { c.over_result = 6; })
                                  << kImageRefusedText;
  }

  void failedWriteGivesThePanelBack() {
    QFETCH(Refuse, refuse);
    QFETCH(QString, message);
    PanelHome home;
    const std::vector<uint8_t> image = Image(300, 9);
    home.service().OfferFirmware(image, "1.0.3", "x");
    SimBus bus;
    sim::SimConfig config;
    refuse(config);
    QVERIFY(bus.Plug(config));
    Panel panel;
    panel.Open(bus.uri());
    QVERIFY(panel.WaitParams());
    QZ3_TRY_VERIFY(panel.enabled(ctl::kUpdateButton), kConnectTimeoutMs);
    // The equaliser off: its bands are disabled before the write and must stay so.
    panel.button(ctl::kEqSwitch)->click();
    QVERIFY(!panel.enabled(ctl::kEqGain0));
    std::map<int, bool> before;
    for (const int id : model::DeviceControls()) before[id] = panel.enabled(id);
    QVERIFY(!before.at(ctl::kDeletePreset));  // no user preset selected

    panel.prompter.confirm_answer = true;
    panel.button(ctl::kUpdateButton)->click();
    QVERIFY(!panel.enabled(ctl::kUpdateButton));
    QVERIFY(!panel.enabled(ctl::kMonitorVolume));
    QZ3_TRY_VERIFY(panel.enabled(ctl::kUpdateButton), kConnectTimeoutMs);
    QCOMPARE(panel.text(ctl::kUpdateButton), U("有新版本,点击更新"));
    for (const int id : model::DeviceControls()) {
      QVERIFY2(panel.enabled(id) == before.at(id),
               qPrintable(QStringLiteral("control %1 is %2")
                              .arg(id)
                              .arg(panel.enabled(id) ? "enabled" : "disabled")));
    }
    // One message box, the device's words for a refused step or the window's own; the status
    // line says that the write failed, and the bar is back at its start.
    QZ3_TRY_COMPARE(panel.prompter.informs.size(), size_t{1}, kTryTimeoutMs);
    QCOMPARE(panel.prompter.informs[0].text, message);
    QCOMPARE(panel.text(ctl::kStatus), U("固件写入失败"));
    QCOMPARE(qobject_cast<QProgressBar*>(panel.control(ctl::kProgressBar))->value(), 0);
    QCOMPARE(panel.text(ctl::kProgressText), QStringLiteral("0%"));
    QVERIFY(!bus.Query([](sim::SimDevice& d) { return d.image_confirmed(); }));

    // The controls work again: a click reaches the device.
    const int eq_before = bus.Count(kOpSetPara);
    panel.button(ctl::kEqSwitch)->click();
    QZ3_TRY_COMPARE(bus.Count(kOpSetPara), eq_before + 1, kTryTimeoutMs);

    // The device now takes the write; the same button writes the same package.
    bus.Do([](sim::SimDevice& d) {
      sim::SimConfig& c = d.mutable_config();
      c.start_result = c.erase_result = c.unlock_result = c.select_result = c.over_result = 1;
    });
    panel.button(ctl::kUpdateButton)->click();
    QZ3_TRY_COMPARE(panel.text(ctl::kProgressText), U("写入完成，更新成功"), kConnectTimeoutMs);
    QVERIFY(bus.Query([](sim::SimDevice& d) { return d.image_confirmed(); }));
    QCOMPARE(bus.Query([](sim::SimDevice& d) { return d.image(); }), image);
    // A write that succeeded keeps the controls off until the device comes back: once the
    // window has seen the write end (where a failed one gives them back), they are still off.
    QZ3_TRY_VERIFY(!panel.window->writing_firmware(), kConnectTimeoutMs);
    QVERIFY(!panel.enabled(ctl::kMonitorVolume));
    QVERIFY(!panel.enabled(ctl::kUpdateButton));
  }

  // Every way a write can end unconfirmed after its blocks started to go: the device refusing
  // the image at its end, going silent, or unplugged. While it runs the status line says not
  // to unplug; at its end a message box says what happened and what to do, the status line
  // says that it failed, the bar is back at its start, and the controls work again (once the
  // device is back).
  void writeFailureIsTold_data() {
    QTest::addColumn<Refuse>("refuse");
    QTest::addColumn<Interrupt>("interrupt");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("status");

    const Interrupt none{[](SimBus&) {}, [](SimBus&, Panel&) {}};
    QTest::newRow("image refused at the end")
        << Refuse([](sim::SimConfig& c) { c.over_result = 0; }) << none << kImageRefusedText
        << U("固件写入失败");
    // The device stops acknowledging the blocks it is sent, and stays so: everything else it
    // still answers.
    QTest::newRow("device silent")
        << Refuse([](sim::SimConfig&) {})
        << Interrupt{[](SimBus& bus) {
                       bus.Do([](sim::SimDevice& d) { d.mutable_config().data_silent = true; });
                     },
                     [](SimBus&, Panel&) {}}
        << kNoHeadwayText << U("固件写入失败");
    QTest::newRow("device unplugged") << Refuse([](sim::SimConfig&) {})
                                      << Interrupt{[](SimBus& bus) { bus.Unplug(); },
                                                   [](SimBus& bus, Panel& panel) {
                                                     QVERIFY(bus.Plug());
                                                     panel.session().HandleArrival();
                                                   }}
                                      << kRemovedText << U("固件写入失败，声卡已拔下");
  }

  void writeFailureIsTold() {
    QFETCH(Refuse, refuse);
    QFETCH(Interrupt, interrupt);
    QFETCH(QString, message);
    QFETCH(QString, status);
    PanelHome home;
    // 46 blocks, a few milliseconds each: the bar moves for a while before the end.
    home.service().OfferFirmware(Image(2000, 11), "1.0.3", "x");
    SimBus bus;
    sim::SimConfig config;
    refuse(config);
    sim::VhidServerOptions slow;
    slow.latency = std::chrono::milliseconds(5);
    QVERIFY(bus.Plug(config, slow));
    Panel panel;
    panel.Open(bus.uri());
    QVERIFY(panel.WaitParams());
    QZ3_TRY_VERIFY(panel.enabled(ctl::kUpdateButton), kConnectTimeoutMs);
    // A silent device is given up well before the test's own deadlines.
    panel.session().set_write_timeout(std::chrono::milliseconds(5000));
    auto* bar = qobject_cast<QProgressBar*>(panel.control(ctl::kProgressBar));
    int highest = 0;
    QString status_while_writing;
    bool interrupted = false;
    // Goes, and its connection with it, before the values it writes to.
    QObject watch;
    QObject::connect(bar, &QProgressBar::valueChanged, &watch, [&](int value) {
      highest = std::max(highest, value);
      if (status_while_writing.isEmpty()) status_while_writing = panel.text(ctl::kStatus);
      if (value >= 20 && !interrupted) {
        interrupted = true;
        interrupt.during(bus);
      }
    });
    QSignalSpy failed(panel.window.get(), &ui::Cr8panelDlg::firmwareWriteFailed);

    panel.prompter.confirm_answer = true;
    panel.button(ctl::kUpdateButton)->click();
    QCOMPARE(panel.text(ctl::kStatus), U("正在写入固件，请勿拔下声卡"));
    QVERIFY(failed.count() > 0 || failed.wait(60000));
    QCOMPARE(status_while_writing, U("正在写入固件，请勿拔下声卡"));
    QVERIFY(highest >= 20);

    QZ3_TRY_COMPARE(panel.prompter.informs.size(), size_t{1}, kTryTimeoutMs);
    QCOMPARE(panel.prompter.informs[0].title, U("错误"));
    QCOMPARE(panel.prompter.informs[0].text, message);
    QCOMPARE(panel.prompter.owners[0], panel.window.get());
    QCOMPARE(panel.text(ctl::kStatus), status);
    QCOMPARE(panel.control(ctl::kStatus)->toolTip(), message);
    QCOMPARE(bar->value(), 0);
    QCOMPARE(panel.text(ctl::kProgressText), QStringLiteral("0%"));

    // The device back, its values on the controls, which work, and the package on offer again.
    interrupt.after(bus, panel);

    QZ3_TRY_VERIFY(panel.session().ready(), kConnectTimeoutMs);
    QZ3_TRY_VERIFY(panel.enabled(ctl::kMonitorVolume), kConnectTimeoutMs);
    QZ3_TRY_VERIFY(panel.enabled(ctl::kUpdateButton), kConnectTimeoutMs);
    const int before = bus.Count(kOpSetPara);
    panel.button(ctl::kEqSwitch)->click();
    QZ3_TRY_COMPARE(bus.Count(kOpSetPara), before + 1, kTryTimeoutMs);
    QVERIFY(!bus.Query([](sim::SimDevice& d) { return d.image_confirmed(); }));
    QCOMPARE(panel.prompter.informs.size(), size_t{1});
  }

  // A confirmed write is told by a message box, which no later report or status line can
  // take back.
  void successIsTold() {
    PanelHome home;
    home.service().OfferFirmware(Image(500, 12), "1.0.3", "x");
    SimBus bus;
    QVERIFY(bus.Plug());
    Panel panel;
    panel.Open(bus.uri());
    QVERIFY(panel.WaitParams());
    QZ3_TRY_VERIFY(panel.enabled(ctl::kUpdateButton), kConnectTimeoutMs);
    QSignalSpy written(panel.window.get(), &ui::Cr8panelDlg::firmwareWritten);
    panel.prompter.confirm_answer = true;
    panel.button(ctl::kUpdateButton)->click();
    QVERIFY(written.count() > 0 || written.wait(60000));
    QZ3_TRY_COMPARE(panel.prompter.informs.size(), size_t{1}, kTryTimeoutMs);
    QCOMPARE(panel.prompter.informs[0].title, U("提示"));
    QCOMPARE(panel.prompter.informs[0].text,
             U("固件写入完成，更新成功。\n声卡将以新的固件重新启动，请稍候。"));
    QCOMPARE(panel.text(ctl::kStatus), U("固件写入完成"));
    // The device comes back with its new firmware and reports its values.
    const int params = panel.params;
    QVERIFY(panel.WaitParams(params + 1));
    QCOMPARE(panel.prompter.informs.size(), size_t{1});
    QCOMPARE(panel.prompter.informs[0].text,
             U("固件写入完成，更新成功。\n声卡将以新的固件重新启动，请稍候。"));
  }
};

}  // namespace qz3::uitest

QTEST_MAIN(qz3::uitest::PanelUpdateTest)
#include "panel_update_test.moc"
