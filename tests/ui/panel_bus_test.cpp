// The panel's session service on a private session bus: qz3ctl and other programs beside a
// running panel, on a simulated Orbel that is a shared node (every host hears every report,
// as on hidraw). The panel runs in this process, so that its controls can be looked at; qz3ctl,
// busctl, gdbus and a second qz3-panel are separate processes.
#include <errno.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCall>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>
#include <QTest>
#include <QXmlStreamReader>
#include <string>

#include "protocol/firmware_checksum.h"
#include "runtime/panel_bus.h"
#include "ui/single_instance.h"
#include "ui/window_backend.h"
#include "ui_test_support.h"

namespace qz3::uitest {
namespace {

namespace set = protocol::setting;
namespace adv = protocol::advanced;

constexpr uint8_t kOpGetPara = 0x02;
constexpr uint8_t kOpGetParaName = 0x22;
constexpr int kProcessTimeoutMs = 30000;

using FieldMap = QMap<QString, int>;

sim::VhidServerOptions SharedNode() {
  sim::VhidServerOptions options;
  options.shared_node = true;
  return options;
}

struct Result {
  int status = -1;
  QString out;
  QString err;
};

// Starts a program; the caller lets this process's event loop run while it works, since the
// panel it talks to lives here.
void Start(QProcess& p, const QString& program, const QStringList& args,
           const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
  p.setProcessEnvironment(env);
  p.start(program, args);
}

Result Finish(QProcess& p, int timeout_ms = kProcessTimeoutMs) {
  if (!QTest::qWaitFor([&] { return p.state() == QProcess::NotRunning; }, timeout_ms)) {
    p.kill();
    p.waitForFinished();
  }
  Result r;
  r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  r.out = QString::fromUtf8(p.readAllStandardOutput());
  r.err = QString::fromUtf8(p.readAllStandardError());
  return r;
}

Result Run(const QString& program, const QStringList& args,
           const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
  QProcess p;
  Start(p, program, args, env);
  return Finish(p);
}

Result Ctl(const QStringList& args,
           const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
  return Run(QStringLiteral(QZ3CTL_PATH), args, env);
}

// A window that serves the bus, as qz3-panel does.
struct ServedPanel : Panel {
  std::unique_ptr<ui::SingleInstance> instance;
  std::unique_ptr<ui::WindowBackend> backend;

  bool Serve() {
    instance =
        std::make_unique<ui::SingleInstance>(ui::InstanceName(QStringLiteral("bus-test")),
                                             ui::InstanceBusName(QStringLiteral("qz3-panel")));
    if (!instance->Claim() || !instance->on_bus()) return false;
    backend = std::make_unique<ui::WindowBackend>(*window);
    QString error;
    if (!backend->service().Register(&error)) {
      qWarning("%s", qPrintable(error));
      return false;
    }
    return true;
  }
  ~ServedPanel() {
    backend.reset();
    instance.reset();
  }
};

// A shared-node device (plugged unless it is already), and the panel live on it and serving.
bool Live(SimBus& bus, ServedPanel& panel, sim::SimConfig config = {}) {
  if (!bus.plugged() && !bus.Plug(std::move(config), SharedNode())) return false;
  panel.Open(bus.uri());
  return panel.WaitParams() && panel.Serve();
}

QDBusMessage Call(const char* method, const QVariantList& args = {}) {
  QDBusMessage call = QDBusMessage::createMethodCall(
      QString::fromLatin1(bus::kServiceName), QString::fromLatin1(bus::kServicePath),
      QString::fromLatin1(bus::kServiceInterface), QString::fromLatin1(method));
  call.setArguments(args);
  return call;
}

// A connection of its own, as another program has: calls go through the bus daemon, not
// straight to the service in this process.
QDBusConnection Client() {
  return QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("client"));
}

// Calls the service asynchronously (it lives in this process) and waits for the answer.
QDBusMessage CallAndWait(const QDBusMessage& call) {
  QDBusPendingCall pending = Client().asyncCall(call, kProcessTimeoutMs);
  if (!QTest::qWaitFor([&] { return pending.isFinished(); }, kProcessTimeoutMs)) return {};
  return pending.reply();
}

// "method SetFields a{si}", "method GetRecords ->ay ->ay ->ay", "signal Progress i s": the
// members of the panel's interface in introspection data.
QSet<QString> Members(const QByteArray& data) {
  QSet<QString> members;
  QXmlStreamReader xml(data);
  bool ours = false;
  QString member;
  auto attribute = [&](const char* name) {
    return xml.attributes().value(QLatin1String(name)).toString();
  };
  while (!xml.atEnd()) {
    xml.readNext();
    const QString element = xml.name().toString();
    if (xml.isStartElement() && element == QLatin1String("interface")) {
      ours = attribute("name") == QLatin1String(bus::kServiceInterface);
    } else if (!ours) {
      continue;
    } else if (xml.isStartElement() &&
               (element == QLatin1String("method") || element == QLatin1String("signal"))) {
      member = element + QLatin1Char(' ') + attribute("name");
    } else if (xml.isStartElement() && element == QLatin1String("arg")) {
      // Signal arguments carry no direction in the file; Qt writes "out" for them.
      const bool out = member.startsWith(QLatin1String("method")) &&
                       attribute("direction") == QLatin1String("out");
      member += (out ? QStringLiteral(" ->") : QStringLiteral(" ")) + attribute("type");
    } else if (xml.isEndElement() &&
               (element == QLatin1String("method") || element == QLatin1String("signal"))) {
      members.insert(member);
    }
  }
  if (xml.hasError()) members.insert(QStringLiteral("error: ") + xml.errorString());
  return members;
}

QVariant Fields(std::initializer_list<std::pair<const char*, int>> fields) {
  FieldMap map;
  for (const auto& [name, value] : fields) map[QString::fromLatin1(name)] = value;
  return QVariant::fromValue(map);
}

}  // namespace

class PanelBusTest : public QObject {
  Q_OBJECT

  PanelHome home_;
  QTemporaryDir runtime_dir_;
  QProcess daemon_;

 private slots:
  void initTestCase() {
    qDBusRegisterMetaType<FieldMap>();
    qputenv("XDG_RUNTIME_DIR", runtime_dir_.path().toLocal8Bit());
    // A private session bus for this program, ended with it.
    daemon_.start(QStringLiteral("dbus-daemon"),
                  {QStringLiteral("--session"), QStringLiteral("--nofork"),
                   QStringLiteral("--print-address=1")});
    QVERIFY2(daemon_.waitForStarted(10000), "dbus-daemon is needed (scripts/install-deps.sh)");
    QVERIFY(daemon_.waitForReadyRead(10000));
    const QByteArray address = daemon_.readLine().trimmed();
    QVERIFY(!address.isEmpty());
    qputenv("DBUS_SESSION_BUS_ADDRESS", address);
    QVERIFY(QDBusConnection::sessionBus().isConnected());
  }

  void cleanupTestCase() {
    daemon_.terminate();
    daemon_.waitForFinished(10000);
  }

  void setFromAClientIsTheUsersChange() {
    SimBus bus;
    ServedPanel panel;
    QVERIFY(Live(bus, panel));
    QSignalSpy identified(&panel.backend->service(), &ui::PanelService::Identified);
    const int getpara = bus.Count(kOpGetPara);
    const int getparaname = bus.Count(kOpGetParaName);
    protocol::AdvancedRecord expected = bus.advanced();
    QVERIFY(expected[adv::micVol] != 7 && expected[adv::monitorVol] != 9);

    const Result r = Ctl({QStringLiteral("set"), QStringLiteral("micVol=7")});
    QCOMPARE(r.status, 0);
    QVERIFY2(r.err.isEmpty(), qPrintable(r.err));
    expected[adv::micVol] = 7;
    QVERIFY(Barrier(panel, bus));
    QCOMPARE(bus.advanced(), expected);
    // One record sent, for the one record changed.
    QCOMPARE(bus.Count(kOpSetAdvanced), 1);
    QCOMPARE(bus.Count(kOpSetPara), 0);
    // The controls show it: the mic volume slider runs from 16 down to 0.
    QCOMPARE(panel.slider(1001)->value(), 16 - 7);
    QCOMPARE(panel.text(1034), QStringLiteral("7"));
    // No second bring-up: no identification, no new request for the records or names.
    QCOMPARE(identified.count(), 0);
    QCOMPARE(bus.Count(kOpGetPara), getpara);
    QCOMPARE(bus.Count(kOpGetParaName), getparaname);
    QCOMPARE(bus.Query([](sim::SimDevice& d) { return d.blocks_received(); }), 0);

    // The user's next slider move sends the client's value with its own, the rest unchanged.
    panel.slider(1000)->setValue(16 - 9);
    expected[adv::monitorVol] = 9;
    QVERIFY(Barrier(panel, bus));
    QCOMPARE(bus.advanced(), expected);
    QCOMPARE(bus.Count(kOpSetAdvanced), 2);

    // Read back through the panel, as qz3ctl get prints it.
    const Result get = Ctl({QStringLiteral("get"), QStringLiteral("--json")});
    QCOMPARE(get.status, 0);
    QVERIFY2(get.out.contains(QStringLiteral("\"micVol\":7")), qPrintable(get.out));
  }

  void twoClientsAtOnceBothLand() {
    SimBus bus;
    ServedPanel panel;
    QVERIFY(Live(bus, panel));

    // Two fields of one record, and one of another, from three programs at once.
    for (int round = 0; round < 4; ++round) {
      const int mic = 1 + round;
      const int monitor = 10 - round;
      const int rebvol = 2 + round;
      QProcess a, b, c;
      Start(a, QStringLiteral(QZ3CTL_PATH), {"set", QStringLiteral("micVol=%1").arg(mic)});
      Start(b, QStringLiteral(QZ3CTL_PATH), {"set", QStringLiteral("monitorVol=%1").arg(monitor)});
      Start(c, QStringLiteral(QZ3CTL_PATH), {"set", QStringLiteral("rebvol=%1").arg(rebvol)});
      for (QProcess* p : {&a, &b, &c}) {
        const Result r = Finish(*p);
        QCOMPARE(r.status, 0);
        QVERIFY2(r.err.isEmpty(), qPrintable(r.err));
      }
      QVERIFY(Barrier(panel, bus));
      QCOMPARE(int(bus.advanced()[adv::micVol]), mic);
      QCOMPARE(int(bus.advanced()[adv::monitorVol]), monitor);
      QCOMPARE(int(bus.setting()[set::rebvol]), rebvol);
      QCOMPARE(panel.text(1034), QString::number(mic));
      QCOMPARE(panel.text(1033), QString::number(monitor));
    }
    QVERIFY2(bus.Count(kOpGetParaName) == 1, "one bring-up");
  }

  void monitorSeesOneEventPerDeviceReport() {
    SimBus bus;
    ServedPanel panel;
    QVERIFY(Live(bus, panel));

    QProcess monitor;
    Start(monitor, QStringLiteral(QZ3CTL_PATH), {QStringLiteral("monitor")});
    QVERIFY(monitor.waitForStarted());
    // Subscribed once it has read the records through the panel.
    QTest::qWait(1000);
    // Writes from other clients are no reports of the device: no event.
    QCOMPARE(Ctl({QStringLiteral("set"), QStringLiteral("micVol=3")}).status, 0);
    QCOMPARE(Ctl({QStringLiteral("mix"), QStringLiteral("on")}).status, 0);
    // Three parameter reports and one battery report from the device.
    for (int i = 0; i < 3; ++i) {
      const int shown = panel.params;
      bus.Do([](sim::SimDevice& d) { d.SendParams(); });
      QVERIFY(panel.WaitParams(shown + 1));
    }
    bus.Do([](sim::SimDevice& d) { d.SendBattery(); });
    QVERIFY(QTest::qWaitFor([&] { return !panel.text(1051).isEmpty(); }, kConnectTimeoutMs));
    QTest::qWait(500);
    monitor.terminate();
    const Result r = Finish(monitor);
    QCOMPARE(r.status, 0);
    const QStringList lines = r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.filter(QRegularExpression(QStringLiteral("^params "))).size(), 3);
    QCOMPARE(lines.filter(QRegularExpression(QStringLiteral("^battery 4.10 V$"))).size(), 1);
    QCOMPARE(lines.size(), 4);
    QVERIFY2(lines[0].contains(QStringLiteral("\"micVol\":3")), qPrintable(lines[0]));
  }

  void secondStartRaisesTheFirstAndSaysSo() {
    ServedPanel panel;
    panel.Open("vhid:/nonexistent/orbel.sock");
    QVERIFY(panel.Serve());
    panel.window->hide();
    QVERIFY(!panel.window->isVisible());

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    const Result r = Run(QStringLiteral(QZ3_PANEL_PATH), {}, env);
    QCOMPARE(r.status, 0);
    QVERIFY2(r.err.contains(QStringLiteral("qz3-panel: already running; its window has been "
                                           "brought to the front")),
             qPrintable(r.err));
    QVERIFY(panel.window->isVisible());
  }

  void withoutPanelQz3ctlOpensTheDeviceItself() {
    SimBus bus;
    QVERIFY(bus.Plug({}, SharedNode()));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QZ3_VHID_DIR"), bus.dir());
    // The bus is there, but nobody serves the device on it.
    Result r = Ctl({QStringLiteral("set"), QStringLiteral("micVol=2")}, env);
    QCOMPARE(r.status, 0);
    QCOMPARE(int(bus.advanced()[adv::micVol]), 2);
    // No session bus at all (ssh, CI).
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    r = Ctl({QStringLiteral("get"), QStringLiteral("--json")}, env);
    QCOMPARE(r.status, 0);
    QVERIFY2(r.out.contains(QStringLiteral("\"micVol\":2")), qPrintable(r.out));

    // While the panel serves the device, --direct does not touch it and says who has it.
    ServedPanel panel;
    QVERIFY(Live(bus, panel));
    const int getparaname = bus.Count(kOpGetParaName);
    env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QZ3_VHID_DIR"), bus.dir());
    r = Ctl({QStringLiteral("--direct"), QStringLiteral("get")}, env);
    QCOMPARE(r.status, 8);
    QVERIFY2(r.err.contains(QStringLiteral("in use by %1 (pid %2)")
                                .arg(QString::fromLocal8Bit(program_invocation_short_name))
                                .arg(QCoreApplication::applicationPid())),
             qPrintable(r.err));
    QVERIFY(Barrier(panel, bus));
    QCOMPARE(bus.Count(kOpGetParaName), getparaname);
  }

  void panelWaitsWhileQz3ctlHoldsTheDevice() {
    SimBus bus;
    QVERIFY(bus.Plug({}, SharedNode()));
    QProcess monitor;
    Start(monitor, QStringLiteral(QZ3CTL_PATH),
          {QStringLiteral("--direct"), QStringLiteral("--device"),
           QString::fromStdString(bus.uri()), QStringLiteral("monitor")});
    QVERIFY(QTest::qWaitFor([&] { return monitor.canReadLine(); }, kConnectTimeoutMs));

    Panel panel;
    panel.Open(bus.uri());
    const QString in_use =
        QString::fromUtf8("声卡正被qz3ctl使用（pid %1）").arg(monitor.processId());
    QCOMPARE(panel.text(1031), in_use);
    QTest::qWait(500);
    QCOMPARE(panel.params, 0);
    QVERIFY(!panel.enabled(1001));
    QVERIFY2(bus.Count(kOpGetParaName) == 1, "only qz3ctl's bring-up");

    monitor.terminate();
    QCOMPARE(Finish(monitor).status, 0);
    QVERIFY(panel.WaitParams());
    QVERIFY(panel.text(1031) != in_use);
    QVERIFY(panel.enabled(1001));
  }

  void errorsHaveANamePerCause() {
    // No device.
    {
      ServedPanel panel;
      panel.Open("vhid:/nonexistent/orbel.sock");
      QVERIFY(panel.Serve());
      const QDBusMessage reply = CallAndWait(Call("GetRecords"));
      QCOMPARE(reply.errorName(), QString::fromLatin1(bus::kErrorNoDevice));
      QCOMPARE(Ctl({QStringLiteral("get")}).status, 3);
    }

    SimBus bus;
    ServedPanel panel;
    QVERIFY(Live(bus, panel));

    // Refused by validation, with its number; nothing is sent.
    QDBusMessage reply = CallAndWait(Call("SetFields", {Fields({{"rebvol", 200}})}));
    QCOMPARE(reply.errorName(), QString::fromLatin1(bus::kErrorRefused));
    QVERIFY2(reply.errorMessage().contains(QRegularExpression(QStringLiteral(
                 "^setting record refused: rebvol is out of range \\(error -?\\d+\\)$"))),
             qPrintable(reply.errorMessage()));
    const Result refused = Ctl({QStringLiteral("set"), QStringLiteral("rebvol=200")});
    QCOMPARE(refused.status, 6);
    QCOMPARE(refused.err.trimmed(), QStringLiteral("qz3ctl: ") + reply.errorMessage());
    QCOMPARE(bus.Count(kOpSetPara), 0);

    // Unknown names and values that are no byte.
    for (const QVariant& bad :
         {Fields({{"bogus", 1}}), Fields({{"micVol", 256}}), Fields({{"micVol", -1}})}) {
      reply = CallAndWait(Call("SetFields", {bad}));
      QCOMPARE(reply.errorName(), QString::fromLatin1(bus::kErrorInvalidArgs));
    }

    // The device does not acknowledge: no answer.
    bus.Do([](sim::SimDevice& d) { d.mutable_config().silent = true; });
    reply = CallAndWait(Call("SetFields", {Fields({{"micVol", 1}})}));
    QCOMPARE(reply.errorName(), QString::fromLatin1(bus::kErrorNoAnswer));

    // The device reports invalid data while a write waits.
    QDBusPendingCall pending = Client().asyncCall(Call("SetFields", {Fields({{"micVol", 2}})}));
    QTest::qWait(200);
    bus.Do([](sim::SimDevice& d) {
      d.mutable_config().advanced[adv::micVol] = 200;
      d.SendParams();
    });
    QVERIFY(QTest::qWaitFor([&] { return pending.isFinished(); }, kConnectTimeoutMs));
    QCOMPARE(pending.reply().errorName(), QString::fromLatin1(bus::kErrorInvalidData));
    QTRY_COMPARE(panel.prompter.informs.size(), size_t(1));

    // The device goes away while a write waits.
    pending = Client().asyncCall(Call("SetFields", {Fields({{"micVol", 3}})}));
    QTest::qWait(200);
    bus.Unplug();
    QVERIFY(QTest::qWaitFor([&] { return pending.isFinished(); }, kConnectTimeoutMs));
    QCOMPARE(pending.reply().errorName(), QString::fromLatin1(bus::kErrorWriteFailed));
  }

  void busyWhileWritingFirmware() {
    sim::SimConfig config;
    config.data_silent = true;
    SimBus bus;
    ServedPanel panel;
    QVERIFY(Live(bus, panel, config));
    const std::vector<uint8_t> image(1000, 0x5A);
    QVERIFY(panel.engine().StartFirmwareUpdate(image, protocol::FirmwareChecksum(image), 0));
    QVERIFY(QTest::qWaitFor([&] { return panel.engine().state() == protocol::kStateUpdateData; },
                            kConnectTimeoutMs));
    const QDBusMessage reply = CallAndWait(Call("SetFields", {Fields({{"micVol", 1}})}));
    QCOMPARE(reply.errorName(), QString::fromLatin1(bus::kErrorBusy));
    QCOMPARE(Ctl({QStringLiteral("set"), QStringLiteral("micVol=1")}).status, 8);
  }

  void introspectionListsTheInterface() {
    ServedPanel panel;
    panel.Open("vhid:/nonexistent/orbel.sock");
    QVERIFY(panel.Serve());

    // Members and signatures as the file in the tree describes them.
    QFile file(QStringLiteral(QZ3_INTERFACE_XML));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QSet<QString> described = Members(file.readAll());
    QCOMPARE(described.size(), 17);

    // gdbus shows what the running panel exports, argument by argument.
    const Result gdbus =
        Run(QStringLiteral("gdbus"),
            {QStringLiteral("introspect"), QStringLiteral("--session"), QStringLiteral("--dest"),
             QString::fromLatin1(bus::kServiceName), QStringLiteral("--object-path"),
             QString::fromLatin1(bus::kServicePath), QStringLiteral("--xml")});
    QCOMPARE(gdbus.status, 0);
    QCOMPARE(Members(gdbus.out.toUtf8()), described);

    // busctl (systemd) lists the interface and its members.
    const Result listed =
        Run(QStringLiteral("busctl"),
            {QStringLiteral("--user"), QStringLiteral("introspect"),
             QString::fromLatin1(bus::kServiceName), QString::fromLatin1(bus::kServicePath)});
    QCOMPARE(listed.status, 0);
    QVERIFY2(listed.out.contains(QStringLiteral("org.qz3panel.Panel1")), qPrintable(listed.out));
    for (const char* name : {".SetFields", ".GetRecords", ".ParametersChanged", ".Show"}) {
      QVERIFY2(listed.out.contains(QString::fromLatin1(name)), name);
    }
  }
};

}  // namespace qz3::uitest

QTEST_MAIN(qz3::uitest::PanelBusTest)
#include "panel_bus_test.moc"
