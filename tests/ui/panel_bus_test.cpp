// The panel's session service on a private session bus: qz3ctl and other programs beside a
// running panel, on a simulated Orbel that is a shared node (every host hears every report,
// as on hidraw). The panel runs in this process, so that its controls can be looked at; qz3ctl,
// busctl, gdbus and a second qz3-panel are separate processes.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <QComboBox>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>
#include <string>

#include "model/control_ids.h"
#include "presets/builtin_presets.h"
#include "presets/preset_file.h"
#include "protocol/firmware_checksum.h"
#include "runtime/panel_bus.h"
#include "text/gbk.h"
#include "ui/dialog_template.h"
#include "ui/panel_service.h"
#include "ui/single_instance.h"
#include "ui_test_support.h"
#include "update/firmware_check.h"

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

// The README's first code block after `heading`, as it stands there; empty when there is none.
QString ReadmeBlock(const QString& heading) {
  QFile readme(QStringLiteral(QZ3_README));
  if (!readme.open(QIODevice::ReadOnly)) return {};
  const QString text = QString::fromUtf8(readme.readAll());
  const qsizetype at = text.indexOf(heading);
  const qsizetype fence = at < 0 ? -1 : text.indexOf(QStringLiteral("```"), at);
  const qsizetype start = fence < 0 ? -1 : text.indexOf(u'\n', fence) + 1;
  const qsizetype end = start <= 0 ? -1 : text.indexOf(QStringLiteral("\n```"), start);
  return end < 0 ? QString() : text.mid(start, end - start);
}

// A window that serves the bus, as qz3-panel does.
struct ServedPanel : Panel {
  std::unique_ptr<ui::SingleInstance> instance;
  std::unique_ptr<ui::PanelService> service;

  bool Serve() {
    instance = std::make_unique<ui::SingleInstance>(ui::InstanceName(QStringLiteral("bus-test")),
                                                    QString::fromLatin1(bus::kServiceName));
    if (!instance->Claim() || !instance->on_bus()) return false;
    service = std::make_unique<ui::PanelService>(
        window->session(), [this] { window->BringToFront(); }, window->updates_configured());
    QString error;
    if (!service->Register(&error)) {
      qWarning("%s", qPrintable(error));
      return false;
    }
    return true;
  }
  ~ServedPanel() {
    service.reset();
    instance.reset();
  }
};

// A shared-node device (plugged unless it is already), and the panel live on it and serving.
bool Live(SimBus& bus, ServedPanel& panel, sim::SimConfig config = {}) {
  if (!bus.plugged() && !bus.Plug(std::move(config), SharedNode())) return false;
  panel.Open(bus.uri());
  return panel.WaitParams() && panel.Serve();
}

// Counts the opens of a window's session refused because another program has the device.
struct RefusalCounter : session::SessionObserver {
  int in_use = 0;

  void Watch(Panel& panel) { panel.session().AddObserver(this); }
  void OnOpenFailed(const Error& why) override {
    if (why.kind == ErrorKind::kOpenInUse) ++in_use;
  }
};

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

// "method SetFields a{si}", "method GetRecords ->ay ->ay ->ay", "signal Progress i s",
// "property Connected b read": the members of the panel's interface in introspection data.
QSet<QString> Members(const QByteArray& data) {
  QSet<QString> members;
  QXmlStreamReader xml(data);
  bool ours = false;
  QString member;
  QString outs;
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
      outs.clear();
    } else if (xml.isStartElement() && element == QLatin1String("property")) {
      members.insert(QStringLiteral("property ") + attribute("name") + QLatin1Char(' ') +
                     attribute("type") + QLatin1Char(' ') + attribute("access"));
    } else if (xml.isStartElement() && element == QLatin1String("arg")) {
      // Signal arguments carry no direction in the file; Qt writes "out" for them. A method's
      // signature is its in arguments, then its out arguments, however they interleave.
      const bool out = member.startsWith(QLatin1String("method")) &&
                       attribute("direction") == QLatin1String("out");
      (out ? outs : member) +=
          (out ? QStringLiteral(" ->") : QStringLiteral(" ")) + attribute("type");
    } else if (xml.isEndElement() &&
               (element == QLatin1String("method") || element == QLatin1String("signal"))) {
      members.insert(member + outs);
    }
  }
  if (xml.hasError()) members.insert(QStringLiteral("error: ") + xml.errorString());
  return members;
}

// A property of the panel's object as another program reads it.
QVariant Property(const QString& name) {
  QDBusMessage call = QDBusMessage::createMethodCall(
      QString::fromLatin1(bus::kServiceName), QString::fromLatin1(bus::kServicePath),
      QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
  call.setArguments({QString::fromLatin1(bus::kServiceInterface), name});
  const QDBusMessage reply = CallAndWait(call);
  return reply.arguments().value(0).value<QDBusVariant>().variant();
}

bool IsConnected() {
  return CallAndWait(Call("IsConnected")).arguments().value(0).toBool();
}

// The device reports its battery (4.10 V) and the panel's property comes to hold it.
bool BatteryReported(SimBus& bus) {
  bus.Do([](sim::SimDevice& d) { d.SendBattery(); });
  return QTest::qWaitFor(
      [] { return Property(QStringLiteral("BatteryMillivolts")) == QVariant(4100); },
      kProcessTimeoutMs);
}

// Every signal the service sent before this call has reached Client(): the bus keeps the
// order of one sender's messages to one receiver.
bool Flushed() {
  return CallAndWait(Call("IsConnected")).type() == QDBusMessage::ReplyMessage;
}

// The panel's property changes as another program hears them: PropertiesChanged, and
// FieldsChanged with its origin.
class PropertyWatch : public QObject {
  Q_OBJECT
 public:
  std::vector<QVariantMap> changes;
  QStringList origins;  // of FieldsChanged
  int connected_signals = 0;
  // Called as each PropertiesChanged arrives.
  std::function<void(const QVariantMap&)> on_change;

  bool Watch() {
    QDBusConnection c = Client();
    const QString service = QString::fromLatin1(bus::kServiceName);
    const QString path = QString::fromLatin1(bus::kServicePath);
    const QString iface = QString::fromLatin1(bus::kServiceInterface);
    return c.connect(service, path, QStringLiteral("org.freedesktop.DBus.Properties"),
                     QStringLiteral("PropertiesChanged"), this,
                     SLOT(OnPropertiesChanged(QDBusMessage))) &&
           c.connect(service, path, iface, QStringLiteral("FieldsChanged"), this,
                     SLOT(OnFieldsChanged(QDBusMessage))) &&
           c.connect(service, path, iface, QStringLiteral("Connected"), this,
                     SLOT(OnConnected())) &&
           Flushed();
  }
  // The values `name` was given, in order.
  QVariantList Values(const QString& name) const {
    QVariantList values;
    for (const QVariantMap& c : changes) {
      if (c.contains(name)) values << c.value(name);
    }
    return values;
  }
  FieldMap LastFields() const {
    const QVariantList values = Values(QStringLiteral("Fields"));
    return values.isEmpty() ? FieldMap() : qdbus_cast<FieldMap>(values.last());
  }

 public slots:
  void OnPropertiesChanged(const QDBusMessage& m) {
    if (m.arguments().value(0).toString() != QLatin1String(bus::kServiceInterface)) return;
    QVariantMap changed = qdbus_cast<QVariantMap>(m.arguments().value(1));
    changes.push_back(changed);
    if (on_change) on_change(changed);
  }
  void OnFieldsChanged(const QDBusMessage& m) { origins << m.arguments().value(1).toString(); }
  void OnConnected() {
    ++connected_signals;
    // The device is connected by the time anybody hears so.
    if (!IsConnected()) connected_signals += 1000;
  }
};

QString U(const char* utf8) {
  return QString::fromUtf8(utf8);
}

QByteArray FileBytes(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QComboBox* EffectList(const Panel& panel) {
  return qobject_cast<QComboBox*>(panel.control(ctl::kEffectList));
}

QStringList ListTexts(const Panel& panel) {
  QStringList texts;
  for (int i = 0; i < EffectList(panel)->count(); ++i) texts << EffectList(panel)->itemText(i);
  return texts;
}

// The names para.bin holds, UTF-8.
QStringList FileNames(const QString& path) {
  QStringList names;
  for (const presets::PresetEntry& e : presets::ReadParaFile(path.toStdString()).entries) {
    names << QString::fromStdString(text::GbkToUtf8(e.NameBytes()));
  }
  return names;
}

void ClickIn(const QDialog& dialog, int id) {
  if (auto* button = dialog.findChild<QPushButton*>(ui::ControlName(id))) button->click();
}

// The commands the device received from `from` on that change records or quick presets.
std::vector<uint8_t> RecordWrites(SimBus& bus, size_t from) {
  std::vector<uint8_t> writes;
  for (const uint8_t op : bus.Query([](sim::SimDevice& d) { return d.commands(); })) {
    if (from > 0) {
      --from;
    } else if (op == kOpSetPara || op == kOpSetAdvanced || op == kOpSetTexiao ||
               op == kOpSetRepPara) {
      writes.push_back(op);
    }
  }
  return writes;
}

size_t CommandCount(SimBus& bus) {
  return bus.Query([](sim::SimDevice& d) { return d.commands().size(); });
}

std::vector<uint8_t> TestImage(size_t size) {
  std::vector<uint8_t> image(size);
  for (size_t i = 0; i < size; ++i) image[i] = static_cast<uint8_t>(i * 7 + 3);
  return image;
}

QString WriteImage(const QTemporaryDir& dir, const std::vector<uint8_t>& image) {
  const QString path = dir.filePath(QStringLiteral("image.bin"));
  QFile file(path);
  if (file.open(QIODevice::WriteOnly)) {
    file.write(reinterpret_cast<const char*>(image.data()), qsizetype(image.size()));
  }
  return path;
}

QVariant Fields(std::initializer_list<std::pair<const char*, int>> fields) {
  FieldMap map;
  for (const auto& [name, value] : fields) map[QString::fromLatin1(name)] = value;
  return QVariant::fromValue(map);
}

// What the user does in the window for one client command.
using Click = std::function<void(ServedPanel&)>;
// What para.bin is made to be before a call.
using ParaSetup = std::function<void(const QString& para)>;

void WriteEntries(const QString& path, const std::vector<presets::PresetEntry>& entries) {
  const std::vector<uint8_t> bytes = presets::EncodeParaFile(entries);
  QFile file(path);
  if (file.open(QIODevice::WriteOnly)) {
    file.write(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
  }
}

}  // namespace
}  // namespace qz3::uitest

Q_DECLARE_METATYPE(qz3::uitest::Click)
Q_DECLARE_METATYPE(qz3::uitest::ParaSetup)

namespace qz3::uitest {

// A panel of an older release on the bus: its name and object are there, and its interface
// has one method only.
class OlderPanel : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "io.github.qz3panel.Panel1")
 public slots:
  void Show() {}
};

class PanelBusTest : public QObject {
  Q_OBJECT

  PanelHome home_;
  QTemporaryDir runtime_dir_;
  QProcess daemon_;

  QString Para() const { return home_.file(QStringLiteral("para.bin")); }

 private slots:
  void initTestCase() {
    qDBusRegisterMetaType<FieldMap>();
    qputenv("QZ3_RUNTIME_DIR", runtime_dir_.path().toLocal8Bit());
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

  // The panel's own files start afresh.
  void init() {
    QFile::remove(Para());
    QDir(Para()).removeRecursively();
  }

  void cleanupTestCase() {
    daemon_.terminate();
    daemon_.waitForFinished(10000);
  }

  void setFromAClientIsTheUsersChange() {
    SimBus bus;
    ServedPanel panel;
    QVERIFY(Live(bus, panel));
    QSignalSpy identified(panel.service.get(), &ui::PanelService::Identified);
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
    QCOMPARE(panel.slider(ctl::kMicVolume)->value(), 16 - 7);
    QCOMPARE(panel.text(ctl::kMicVolumeLabel), QStringLiteral("7"));
    // No second bring-up: no identification, no new request for the records or names.
    QCOMPARE(identified.count(), 0);
    QCOMPARE(bus.Count(kOpGetPara), getpara);
    QCOMPARE(bus.Count(kOpGetParaName), getparaname);
    QCOMPARE(bus.Query([](sim::SimDevice& d) { return d.blocks_received(); }), 0);

    // The user's next slider move sends the client's value with its own, the rest unchanged.
    panel.slider(ctl::kMonitorVolume)->setValue(16 - 9);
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
      QCOMPARE(panel.text(ctl::kMicVolumeLabel), QString::number(mic));
      QCOMPARE(panel.text(ctl::kMonitorVolumeLabel), QString::number(monitor));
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
    QString out;
    auto has_line = [&](const QString& pattern) {
      out += QString::fromUtf8(monitor.readAllStandardOutput());
      return out.contains(QRegularExpression(QStringLiteral("(^|\n)") + pattern));
    };
    auto report = [&] {
      const int shown = panel.params;
      bus.Do([](sim::SimDevice& d) { d.SendParams(); });
      return panel.WaitParams(shown + 1);
    };
    auto battery = [&](uint16_t value) {
      bus.Do([value](sim::SimDevice& d) {
        d.mutable_config().battery = value;
        d.SendBattery();
      });
    };
    // Subscribed once a report of the device reaches it: reports until one does.
    QVERIFY(QTest::qWaitFor(
        [&] { return report() && QTest::qWaitFor([&] { return has_line("params "); }, 500); },
        kProcessTimeoutMs));
    // A battery report marks where the lines looked at begin: every event before it has come.
    battery(400);
    QVERIFY(QTest::qWaitFor([&] { return has_line("battery 4.00 V\n"); }, kProcessTimeoutMs));
    // Writes from other clients are no reports of the device: no params event, a change
    // line saying who made it.
    QCOMPARE(Ctl({QStringLiteral("set"), QStringLiteral("micVol=3")}).status, 0);
    QCOMPARE(Ctl({QStringLiteral("mix"), QStringLiteral("on")}).status, 0);
    // Three parameter reports and one battery report from the device.
    for (int i = 0; i < 3; ++i) QVERIFY(report());
    battery(410);
    QVERIFY(QTest::qWaitFor([&] { return has_line("battery 4.10 V\n"); }, kProcessTimeoutMs));
    monitor.terminate();
    const Result r = Finish(monitor);
    QCOMPARE(r.status, 0);
    out += r.out;
    const QString marked = QStringLiteral("battery 4.00 V\n");
    const QStringList lines =
        out.mid(out.indexOf(marked) + marked.size()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.filter(QRegularExpression(QStringLiteral("^params "))).size(), 3);
    QCOMPARE(lines.filter(QRegularExpression(QStringLiteral("^battery 4.10 V$"))).size(), 1);
    const QStringList changed = lines.filter(QRegularExpression(QStringLiteral("^changed ")));
    QCOMPARE(lines.size() - changed.size(), 4);
    QCOMPARE(changed.filter(QStringLiteral("changed by client micVol=3")).size(), 1);
    QCOMPARE(changed.filter(QStringLiteral("changed by client")).size(), changed.size());
    const QStringList reports =
        lines.filter(QRegularExpression(QStringLiteral("^(params|battery) ")));
    QVERIFY2(reports[0].contains(QStringLiteral("\"micVol\":3")), qPrintable(reports[0]));
  }

  // Another process holding the preset folder's lock (for as long as it likes) never stops
  // the window: a save through the service returns at once, and the preset is written.
  void aHeldPresetFolderNeverStopsTheWindow() {
    SimBus bus;
    ServedPanel panel;
    QVERIFY(Live(bus, panel));
    const QString folder = home_.path();
    QProcess holder;
    // -o: the lock stays with flock itself, not with its command, so it ends with flock.
    holder.start(QStringLiteral("flock"),
                 {QStringLiteral("-o"), folder, QStringLiteral("sleep"), QStringLiteral("120")});
    QVERIFY(holder.waitForStarted());
    const auto held = [&] {
      const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY);
      const bool taken = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0;
      if (fd >= 0) ::close(fd);
      return taken;
    };
    QZ3_TRY_VERIFY(held(), kProcessTimeoutMs);

    const Result r =
        Ctl({QStringLiteral("preset"), QStringLiteral("save"), QStringLiteral("Held")});
    QCOMPARE(r.status, 0);
    QCOMPARE(r.out, QStringLiteral("saved as preset 73 (Held)\n"));
    QCOMPARE(EffectList(panel)->itemText(73), QStringLiteral("Held"));
    QCOMPARE(presets::ReadParaFile(Para().toStdString()).entries.size(), size_t{1});
    QVERIFY2(held(), "the lock was let go before the save");
    holder.kill();
    holder.waitForFinished();
  }

  // The panel started under another file name (a link named qz3-panel-test) is the panel on
  // the bus all the same: qz3ctl reaches it, and a second start under yet another name hands
  // over to it.
  void aRenamedPanelIsThePanel() {
    QTemporaryDir dir;
    const QString link = QDir(dir.path()).filePath(QStringLiteral("qz3-panel-test"));
    QVERIFY(QFile::link(QStringLiteral(QZ3_PANEL_PATH), link));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // The demo's device is where only the panel finds it: an answer comes through the panel.
    env.remove(QStringLiteral("QZ3_VHID_DIR"));
    QProcess renamed;
    renamed.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    Start(renamed, link, {QStringLiteral("--simulate")}, env);
    QVERIFY(renamed.waitForStarted(10000));
    const auto stop = qScopeGuard([&] {
      renamed.terminate();
      if (!renamed.waitForFinished(10000)) renamed.kill();
    });
    QVERIFY(QTest::qWaitFor(
        [&] {
          return QDBusConnection::sessionBus().interface()->isServiceRegistered(
              QString::fromLatin1(bus::kServiceName));
        },
        kProcessTimeoutMs));
    Result r;
    QVERIFY(QTest::qWaitFor(
        [&] {
          r = Ctl({QStringLiteral("get"), QStringLiteral("--json")}, env);
          return r.status == 0;
        },
        kProcessTimeoutMs));
    QVERIFY2(r.out.contains(QStringLiteral("\"micVol\":")), qPrintable(r.out));

    const QString other = QDir(dir.path()).filePath(QStringLiteral("another-name"));
    QVERIFY(QFile::link(QStringLiteral(QZ3_PANEL_PATH), other));
    r = Run(other, {}, env);
    QCOMPARE(r.status, 0);
    QVERIFY2(r.err.contains(QStringLiteral("qz3-panel: already running")), qPrintable(r.err));
    QCOMPARE(renamed.state(), QProcess::Running);
  }

  // A client that calls the panel while none runs starts it, hidden, through the activation
  // file the package installs: a bus of its own whose service folder holds that file, with the
  // program's path pointing at this build.
  void aCallStartsThePanelHidden() {
    QFile shipped(QStringLiteral(QZ3_ACTIVATION_FILE));
    QVERIFY(shipped.open(QIODevice::ReadOnly));
    QString service = QString::fromUtf8(shipped.readAll());
    const QRegularExpression exec(QStringLiteral("^Exec=(\\S+)/qz3-panel --hidden$"),
                                  QRegularExpression::MultilineOption);
    QVERIFY2(exec.match(service).hasMatch(), qPrintable(service));
    QVERIFY2(service.contains(QStringLiteral("\nName=%1\n").arg(QLatin1String(bus::kServiceName))),
             qPrintable(service));
    service.replace(exec, QStringLiteral("Exec=%1 --hidden").arg(QStringLiteral(QZ3_PANEL_PATH)));

    QTemporaryDir dir;
    const QString services = QDir(dir.path()).filePath(QStringLiteral("services"));
    QVERIFY(QDir().mkpath(services));
    QFile file(QDir(services).filePath(QString::fromLatin1(bus::kServiceName) +
                                       QStringLiteral(".service")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(service.toUtf8());
    file.close();
    QFile config(QDir(dir.path()).filePath(QStringLiteral("bus.conf")));
    QVERIFY(config.open(QIODevice::WriteOnly));
    // The system's session bus set-up, with the folder of this test first among the services.
    config.write(QStringLiteral("<busconfig><servicedir>%1</servicedir>"
                                "<include>/usr/share/dbus-1/session.conf</include></busconfig>")
                     .arg(services)
                     .toUtf8());
    config.close();

    // The bus passes its own environment to the programs it starts.
    QProcess daemon;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    daemon.setProcessEnvironment(env);
    daemon.start(QStringLiteral("dbus-daemon"),
                 {QStringLiteral("--config-file=") + config.fileName(), QStringLiteral("--nofork"),
                  QStringLiteral("--print-address=1")});
    QVERIFY(daemon.waitForStarted(10000));
    const auto stop_daemon = qScopeGuard([&] {
      daemon.terminate();
      if (!daemon.waitForFinished(10000)) daemon.kill();
    });
    QVERIFY(daemon.waitForReadyRead(10000));
    const QString address = QString::fromUtf8(daemon.readLine().trimmed());
    const auto disconnect =
        qScopeGuard([] { QDBusConnection::disconnectFromBus(QStringLiteral("activation")); });
    QDBusConnection client = QDBusConnection::connectToBus(address, QStringLiteral("activation"));
    QVERIFY(client.isConnected());
    QVERIFY(!client.interface()->isServiceRegistered(QString::fromLatin1(bus::kServiceName)));

    QDBusMessage get = QDBusMessage::createMethodCall(
        QString::fromLatin1(bus::kServiceName), QString::fromLatin1(bus::kServicePath),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get.setArguments({QString::fromLatin1(bus::kServiceInterface), QStringLiteral("Connected")});
    const QDBusMessage reply = client.call(get, QDBus::Block, kProcessTimeoutMs);
    QVERIFY2(reply.type() == QDBusMessage::ReplyMessage, qPrintable(reply.errorMessage()));
    QCOMPARE(qdbus_cast<QDBusVariant>(reply.arguments().value(0)).variant(), QVariant(false));

    // The panel the call started, and how: in the tray.
    const uint pid = client.interface()->servicePid(QString::fromLatin1(bus::kServiceName));
    QVERIFY(pid > 0);
    QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
    QVERIFY(cmdline.open(QIODevice::ReadOnly));
    QCOMPARE(cmdline.readAll().split('\0').value(1), QByteArray("--hidden"));
    QVERIFY(::kill(static_cast<pid_t>(pid), SIGTERM) == 0);
    QVERIFY(QTest::qWaitFor(
        [&] {
          return !client.interface()->isServiceRegistered(QString::fromLatin1(bus::kServiceName));
        },
        kProcessTimeoutMs));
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

    RefusalCounter refusals;  // outlives the window
    Panel panel;
    panel.Open(bus.uri());
    const QString in_use =
        QString::fromUtf8("声卡正被qz3ctl使用（pid %1）").arg(monitor.processId());
    QCOMPARE(panel.text(ctl::kStatus), in_use);
    // The window looks again and again, and is refused each time.
    refusals.Watch(panel);
    QZ3_TRY_VERIFY(refusals.in_use >= 2, kConnectTimeoutMs);
    QCOMPARE(panel.params, 0);
    QVERIFY(!panel.enabled(ctl::kMicVolume));
    QVERIFY2(bus.Count(kOpGetParaName) == 1, "only qz3ctl's bring-up");

    monitor.terminate();
    QCOMPARE(Finish(monitor).status, 0);
    QVERIFY(panel.WaitParams());
    QVERIFY(panel.text(ctl::kStatus) != in_use);
    QVERIFY(panel.enabled(ctl::kMicVolume));
  }

  void presetsGoThroughThePanel() {
    SimBus bus;
    ServedPanel panel;
    QVERIFY(Live(bus, panel));
    QComboBox* list = EffectList(panel);
    QCOMPARE(list->count(), 73);

    // Saved from the effect controls' values, as 保存 saves them: the last item of the list.
    Result r = Ctl({QStringLiteral("preset"), QStringLiteral("save"), QStringLiteral("Mine")});
    QCOMPARE(r.status, 0);
    QCOMPARE(r.out, QStringLiteral("saved as preset 73 (Mine)\n"));
    QCOMPARE(list->count(), 74);
    QCOMPARE(list->itemText(73), QStringLiteral("Mine"));
    const auto saved = presets::ReadParaFile(Para().toStdString()).entries;
    QCOMPARE(saved.size(), size_t{1});
    QCOMPARE(saved[0].settings, panel.session().model().control_setting());

    // The panel's list, printed as qz3ctl prints para.bin's on its own.
    const Result listed = Ctl({QStringLiteral("preset"), QStringLiteral("list")});
    const Result direct =
        Ctl({QStringLiteral("--direct"), QStringLiteral("preset"), QStringLiteral("list")});
    QCOMPARE(listed.status, 0);
    QCOMPARE(listed.out, direct.out);
    QVERIFY(listed.out.endsWith(QStringLiteral("73\tMine\tuser\t") + QString::fromStdString([&] {
                                  std::string t;
                                  for (uint8_t b : saved[0].settings) {
                                    t += (t.empty() ? "" : ",") + std::to_string(b);
                                  }
                                  return t;
                                }()) +
                                QStringLiteral("\n")));

    // Applied as 使用 applies it: chosen in the list, shown, and sent once.
    r = Ctl({QStringLiteral("preset"), QStringLiteral("apply"), U("唱歌1")});
    QCOMPARE(r.status, 0);
    QCOMPARE(list->currentIndex(), 10);
    QVERIFY(Barrier(panel, bus));
    QCOMPARE(bus.setting(), presets::BuiltinPresets()[10].settings);
    QCOMPARE(panel.session().model().control_setting(), presets::BuiltinPresets()[10].settings);
    QCOMPARE(bus.Count(kOpSetPara), 1);

    // Exported by qz3ctl into its own file, from the panel's list.
    QTemporaryDir scratch;
    const QString file = scratch.filePath(QStringLiteral("mine.bin"));
    r = Ctl({QStringLiteral("preset"), QStringLiteral("export"), file});
    QCOMPARE(r.status, 0);
    QCOMPARE(r.out, QStringLiteral("exported 1 presets to %1\n").arg(file));
    QCOMPARE(FileBytes(file), FileBytes(Para()));

    r = Ctl({QStringLiteral("preset"), QStringLiteral("delete"), QStringLiteral("Mine")});
    QCOMPARE(r.status, 0);
    QCOMPARE(r.out, QStringLiteral("deleted preset 73 (Mine)\n"));
    QCOMPARE(list->count(), 73);
    QVERIFY(!QFile::exists(Para()));

    // Imported from bytes qz3ctl read: the panel opens no path another program names.
    r = Ctl({QStringLiteral("preset"), QStringLiteral("import"), file});
    QCOMPARE(r.status, 0);
    QCOMPARE(r.out, QStringLiteral("imported 1 of 1 presets from %1 as 73\n").arg(file));
    QCOMPARE(list->count(), 74);
    QCOMPARE(list->itemText(73), QStringLiteral("Mine"));
    QCOMPARE(FileBytes(Para()), FileBytes(file));
    QCOMPARE(bus.Count(kOpGetParaName), 1);
  }

  void directPresetChangesAreNotLost() {
    SimBus bus;
    ServedPanel panel;
    QVERIFY(Live(bus, panel));
    for (const char* name : {"A", "B"}) {
      QCOMPARE(Ctl({QStringLiteral("preset"), QStringLiteral("save"), U(name)}).status, 0);
    }
    // qz3ctl --direct rewrites para.bin beside the running panel (no device needed).
    Result r = Ctl({QStringLiteral("--direct"), QStringLiteral("preset"), QStringLiteral("delete"),
                    QStringLiteral("A")});
    QCOMPARE(r.status, 0);
    QCOMPARE(FileNames(Para()), QStringList({QStringLiteral("B")}));

    // The panel's next change starts from the file as it is now: A stays deleted.
    r = Ctl({QStringLiteral("preset"), QStringLiteral("save"), QStringLiteral("C")});
    QCOMPARE(r.out, QStringLiteral("saved as preset 74 (C)\n"));
    QCOMPARE(FileNames(Para()), QStringList({QStringLiteral("B"), QStringLiteral("C")}));
    QCOMPARE(ListTexts(panel).mid(73), FileNames(Para()));

    // And so does the window's own 保存 after qz3ctl --direct imported one more.
    QTemporaryDir scratch;
    const QString file = scratch.filePath(QStringLiteral("d.bin"));
    QFile out(file);
    QVERIFY(out.open(QIODevice::WriteOnly));
    const auto d = presets::EncodeParaFile(
        std::vector{presets::MakePresetEntry(presets::BuiltinPresets()[3].settings, "D")});
    out.write(reinterpret_cast<const char*>(d.data()), qsizetype(d.size()));
    out.close();
    QCOMPARE(
        Ctl({QStringLiteral("--direct"), QStringLiteral("preset"), QStringLiteral("import"), file})
            .status,
        0);
    panel.prompter.on_name_input = [](ui::NameInput& dialog) {
      QTest::keyClicks(dialog.nameField(), QStringLiteral("E"));
      ClickIn(dialog, ctl::kOk);
    };
    panel.button(ctl::kSavePreset)->click();
    const QStringList expected = {QStringLiteral("B"), QStringLiteral("C"), QStringLiteral("D"),
                                  QStringLiteral("E")};
    QCOMPARE(FileNames(Para()), expected);
    QCOMPARE(ListTexts(panel).mid(73), expected);
  }

  void clientCommandsActAsClicks_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<Click>("click");

    QTest::newRow("preset apply") << QStringList{"preset", "apply", "10"}
                                  << Click([](ServedPanel& p) {
                                       EffectList(p)->setCurrentIndex(10);
                                       emit EffectList(p)->activated(10);
                                       p.button(ctl::kApplyPreset)->click();
                                     });
    QTest::newRow("quick-preset select")
        << QStringList{"quick-preset", "select", "3"}
        << Click([](ServedPanel& p) { p.button(ctl::kQuickPreset3)->click(); });
    QTest::newRow("quick-preset replace")
        << QStringList{"quick-preset", "replace", "2", U("唱歌1")} << Click([](ServedPanel& p) {
             p.prompter.on_para_replace = [](ui::CParaReplace& d) {
               d.list()->setCurrentIndex(10);
               ClickIn(d, ctl::kOk);
             };
             QTest::mousePress(p.button(ctl::kQuickPreset2), Qt::RightButton);
             QTest::mouseRelease(p.button(ctl::kQuickPreset2), Qt::RightButton);
           });
    QTest::newRow("pad set") << QStringList{"pad", "set", "2", "34"} << Click([](ServedPanel& p) {
      p.prompter.on_pad_clip = [](ui::CTeXiaoEdit& d) {
        d.list()->setCurrentIndex(33);
        ClickIn(d, ctl::kOk);
      };
      p.button(ctl::kPad5)->click();
    });
  }

  void clientCommandsActAsClicks() {
    QFETCH(QStringList, args);
    QFETCH(Click, click);
    struct Outcome {
      std::vector<uint8_t> writes;
      protocol::SettingRecord setting;
      protocol::AdvancedRecord advanced;
      protocol::TexiaoRecord texiao;
      std::array<protocol::SettingRecord, 6> quick_presets;
      QStringList captions;  // quick preset and pad buttons
    };
    auto run = [&](bool by_client) {
      Outcome o;
      SimBus bus;
      ServedPanel panel;
      if (!Live(bus, panel)) return o;
      const size_t from = CommandCount(bus);
      if (by_client) {
        const Result r = Ctl(args);
        if (r.status != 0) qWarning("%s", qPrintable(r.err));
      } else {
        click(panel);
      }
      if (!Barrier(panel, bus)) return o;
      o.writes = RecordWrites(bus, from);
      o.setting = bus.setting();
      o.advanced = bus.advanced();
      o.texiao = bus.Query([](sim::SimDevice& d) { return d.texiao(); });
      o.quick_presets = bus.Query([](sim::SimDevice& d) { return d.preset_records(); });
      for (const int id : ctl::kQuickPresetButtons) o.captions << panel.text(id);
      for (const int id : ctl::kPadButtons) o.captions << panel.text(id);
      return o;
    };
    const Outcome clicked = run(false);
    const Outcome asked = run(true);
    QCOMPARE(clicked.writes.size(), size_t{1});
    QCOMPARE(asked.writes, clicked.writes);
    QCOMPARE(asked.setting, clicked.setting);
    QCOMPARE(asked.advanced, clicked.advanced);
    QCOMPARE(asked.texiao, clicked.texiao);
    QCOMPARE(asked.quick_presets, clicked.quick_presets);
    QCOMPARE(asked.captions, clicked.captions);
  }

  void listsThroughThePanel() {
    SimBus bus;
    ServedPanel panel;
    QVERIFY(Live(bus, panel));
    QCOMPARE(Ctl({QStringLiteral("pad"), QStringLiteral("set"), QStringLiteral("2"),
                  QStringLiteral("34")})
                 .status,
             0);
    QCOMPARE(
        Ctl({QStringLiteral("quick-preset"), QStringLiteral("select"), QStringLiteral("4")}).status,
        0);
    QVERIFY(Barrier(panel, bus));
    const Result pads = Ctl({QStringLiteral("pad"), QStringLiteral("list")});
    QCOMPARE(pads.status, 0);
    QVERIFY2(pads.out.contains(U("2\t5号\t34\t抖音\n")), qPrintable(pads.out));
    const Result quick = Ctl({QStringLiteral("quick-preset"), QStringLiteral("list")});
    QCOMPARE(quick.status, 0);
    QCOMPARE(quick.out, QStringLiteral("0\tKTV\n1\tLive\n2\tTalk\n3\tSing\n4\tEcho\tactive\n"
                                       "5\tWarm\n"));
    // Word for word what qz3ctl prints when it opens the device itself.
    panel.service.reset();
    panel.instance.reset();
    panel.window.reset();
    const QString device = QString::fromStdString(bus.uri());
    QCOMPARE(
        Ctl({QStringLiteral("--device"), device, QStringLiteral("pad"), QStringLiteral("list")})
            .out,
        pads.out);
    QCOMPARE(Ctl({QStringLiteral("--device"), device, QStringLiteral("quick-preset"),
                  QStringLiteral("list")})
                 .out,
             quick.out);
  }

  void presetAndFirmwareErrorsHaveTheirName_data() {
    QTest::addColumn<ParaSetup>("setup");
    QTest::addColumn<QString>("method");
    QTest::addColumn<QVariantList>("args");
    QTest::addColumn<QString>("error");
    // The qz3ctl command that meets the same cause, and its exit status (none: no command).
    QTest::addColumn<QStringList>("command");
    QTest::addColumn<int>("status");

    const QString invalid = QString::fromLatin1(bus::kErrorInvalidArgs);
    const QString refused = QString::fromLatin1(bus::kErrorRefused);
    const QString write_failed = QString::fromLatin1(bus::kErrorWriteFailed);
    const ParaSetup none = [](const QString&) {};
    const ParaSetup bad_settings = [](const QString& para) {
      protocol::SettingRecord settings{};
      settings.fill(0xFF);
      WriteEntries(para, {presets::MakePresetEntry(settings, "Bad")});
    };
    const ParaSetup full = [](const QString& para) {
      WriteEntries(
          para, std::vector(presets::kMaxUserPresets,
                            presets::MakePresetEntry(presets::BuiltinPresets()[0].settings, "F")));
    };
    // A folder where para.bin would go: nothing can be renamed over it.
    const ParaSetup unwritable = [](const QString& para) { QDir().mkpath(para); };

    QTest::newRow("apply: no preset at the index")
        << none << "ApplyPreset" << QVariantList{500u, QString()} << invalid
        << QStringList{"preset", "apply", "500"} << 2;
    QTest::newRow("apply: another preset at the index")
        << none << "ApplyPreset" << QVariantList{10u, QStringLiteral("Other")} << invalid
        << QStringList{} << 0;
    QTest::newRow("apply: settings the device refuses")
        << bad_settings << "ApplyPreset" << QVariantList{73u, QStringLiteral("Bad")} << refused
        << QStringList{"preset", "apply", "73"} << 6;
    QTest::newRow("save: empty name") << none << "SavePreset" << QVariantList{QString()} << invalid
                                      << QStringList{"preset", "save", ""} << 2;
    QTest::newRow("save: eleven bytes")
        << none << "SavePreset" << QVariantList{QStringLiteral("ABCDEFGHIJK")} << invalid
        << QStringList{"preset", "save", "ABCDEFGHIJK"} << 2;
    QTest::newRow("save: the list is full")
        << full << "SavePreset" << QVariantList{QStringLiteral("X")} << refused
        << QStringList{"preset", "save", "X"} << 1;
    QTest::newRow("save: para.bin cannot be written")
        << unwritable << "SavePreset" << QVariantList{QStringLiteral("X")} << write_failed
        << QStringList{"preset", "save", "X"} << 1;
    QTest::newRow("delete: built in") << none << "DeletePreset" << QVariantList{5u, QString()}
                                      << invalid << QStringList{"preset", "delete", "5"} << 2;
    QTest::newRow("import: not para.bin data")
        << none << "ImportPresets" << QVariantList{QByteArray(150, '\0')} << invalid
        << QStringList{} << 0;
    QTest::newRow("quick preset slot 6")
        << none << "SelectQuickPreset" << QVariantList{6u} << invalid
        << QStringList{"quick-preset", "select", "6"} << 2;
    QTest::newRow("replace: settings the device refuses")
        << bad_settings << "ReplaceQuickPreset" << QVariantList{1u, 73u, QString()} << refused
        << QStringList{"quick-preset", "replace", "1", "73"} << 6;
    QTest::newRow("pad clip 37") << none << "SetPad" << QVariantList{0u, 37u} << invalid
                                 << QStringList{"pad", "set", "0", "37"} << 2;
    QTest::newRow("flash: no image")
        << none << "Flash" << QVariantList{QByteArray()} << invalid << QStringList{} << 0;
    QTest::newRow("install: nothing offered")
        << none << "InstallFirmware" << QVariantList{} << refused << QStringList{} << 0;
  }

  void presetAndFirmwareErrorsHaveTheirName() {
    QFETCH(ParaSetup, setup);
    QFETCH(QString, method);
    QFETCH(QVariantList, args);
    QFETCH(QString, error);
    QFETCH(QStringList, command);
    QFETCH(int, status);
    SimBus bus;
    ServedPanel panel;
    QVERIFY(Live(bus, panel));
    // Written beside the running panel, which reads the file again before using its list.
    setup(Para());
    const size_t from = CommandCount(bus);
    const QDBusMessage reply = CallAndWait(Call(method.toLatin1().constData(), args));
    QCOMPARE(reply.errorName(), error);
    QVERIFY(!reply.errorMessage().isEmpty());
    // Nothing reached the device.
    QVERIFY(Barrier(panel, bus));
    QCOMPARE(RecordWrites(bus, from), std::vector<uint8_t>{});
    if (!command.isEmpty()) {
      const Result r = Ctl(command);
      QCOMPARE(r.status, status);
      QVERIFY(!r.err.isEmpty());
    }
  }

  void firmwareUpdateThroughThePanel() {
    const std::vector<uint8_t> image = TestImage(1000);
    home_.service().OfferFirmware(image, "1.0.3", "修复啸叫");
    struct Withdraw {
      sim::UpdateService& service;
      ~Withdraw() { service.RemoveRelease(std::string(update::kFirmwareReleaseType)); }
    } withdraw{home_.service()};
    SimBus bus;
    ServedPanel panel;
    QVERIFY(Live(bus, panel));
    QSignalSpy progress(panel.service.get(), &ui::PanelService::Progress);
    const QString checksum =
        QString::fromStdString(protocol::FirmwareChecksumText(protocol::FirmwareChecksum(image)));
    const QString check_text = U("current firmware: 1.0.2 (hardware 1.0)\nnew firmware: 1.0.3\n"
                                 "size: 1000 bytes, checksum %1\nimprovements: 修复啸叫\n")
                                   .arg(checksum);

    Result r = Ctl({QStringLiteral("update"), QStringLiteral("check")});
    QCOMPARE(r.status, 0);
    QCOMPARE(r.out, check_text);
    QCOMPARE(panel.text(ctl::kUpdateButton), U("有新版本,点击更新"));
    QVERIFY(panel.enabled(ctl::kUpdateButton));

    r = Ctl({QStringLiteral("update"), QStringLiteral("install")});
    QCOMPARE(r.status, 0);
    QCOMPARE(r.out, check_text);
    QVERIFY2(r.err.startsWith(QStringLiteral("writing firmware 1.0.3 over 1.0.2\nwriting 0%\n")),
             qPrintable(r.err));
    QVERIFY2(r.err.endsWith(QStringLiteral("writing 96%\nwriting 100%\nfirmware written (1000 "
                                           "bytes, checksum %1)\n")
                                .arg(checksum)),
             qPrintable(r.err));
    QCOMPARE(bus.Query([](sim::SimDevice& d) { return d.image(); }), image);
    QVERIFY(bus.Query([](sim::SimDevice& d) { return d.image_confirmed(); }));
    // The window showed the write as its own button's.
    QCOMPARE(panel.text(ctl::kProgressText), U("写入完成，更新成功"));
    QVERIFY(!panel.enabled(ctl::kUpdateButton));
    QVERIFY(progress.count() > 20);
  }

  void flashThroughThePanelAsOnItsOwn_data() {
    QTest::addColumn<int>("start_result");
    QTest::addColumn<int>("over_result");
    QTest::addColumn<int>("status");
    QTest::newRow("confirmed") << 1 << 1 << 0;
    QTest::newRow("start refused") << 5 << 1 << 7;
    QTest::newRow("not confirmed") << 1 << 0 << 7;
  }

  void flashThroughThePanelAsOnItsOwn() {
    QFETCH(int, start_result);
    QFETCH(int, over_result);
    QFETCH(int, status);
    sim::SimConfig config;
    config.start_result = static_cast<uint8_t>(start_result);
    config.over_result = static_cast<uint8_t>(over_result);
    const std::vector<uint8_t> image = TestImage(300);
    QTemporaryDir scratch;
    const QString file = WriteImage(scratch, image);

    Result alone;
    {
      SimBus bus;
      QVERIFY(bus.Plug(config, SharedNode()));
      alone = Ctl({QStringLiteral("--device"), QString::fromStdString(bus.uri()),
                   QStringLiteral("flash"), file});
    }
    SimBus bus;
    ServedPanel panel;
    QVERIFY(Live(bus, panel, config));
    const Result through = Ctl({QStringLiteral("flash"), file});
    QVERIFY2(alone.status == status, qPrintable(QString::number(alone.status) + " " + alone.err));
    QVERIFY2(through.status == status,
             qPrintable(QString::number(through.status) + " " + through.err));
    // The same progress lines; a refusal in the device's words, which qz3ctl on its own
    // prints without its name in front.
    QStringList alone_lines = alone.err.split(QLatin1Char('\n'));
    QStringList through_lines = through.err.split(QLatin1Char('\n'));
    QCOMPARE(through_lines.size(), alone_lines.size());
    QVERIFY2(through_lines.last(2).first().endsWith(alone_lines.last(2).first()),
             qPrintable(through.err + "|" + alone.err));
    alone_lines.removeAt(alone_lines.size() - 2);
    through_lines.removeAt(through_lines.size() - 2);
    QCOMPARE(through_lines, alone_lines);
    QCOMPARE(bus.Query([](sim::SimDevice& d) { return d.image_confirmed(); }), status == 0);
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

    // The device reports invalid data while a write waits (the device has it).
    int writes = bus.Count(kOpSetAdvanced);
    QDBusPendingCall pending = Client().asyncCall(Call("SetFields", {Fields({{"micVol", 2}})}));
    QVERIFY(QTest::qWaitFor([&] { return bus.Count(kOpSetAdvanced) > writes; }, kConnectTimeoutMs));
    bus.Do([](sim::SimDevice& d) {
      d.mutable_config().advanced[adv::micVol] = 200;
      d.SendParams();
    });
    QVERIFY(QTest::qWaitFor([&] { return pending.isFinished(); }, kConnectTimeoutMs));
    QCOMPARE(pending.reply().errorName(), QString::fromLatin1(bus::kErrorInvalidData));
    QZ3_TRY_COMPARE(panel.prompter.informs.size(), size_t(1), kTryTimeoutMs);

    // The device goes away while a write waits.
    writes = bus.Count(kOpSetAdvanced);
    pending = Client().asyncCall(Call("SetFields", {Fields({{"micVol", 3}})}));
    QVERIFY(QTest::qWaitFor([&] { return bus.Count(kOpSetAdvanced) > writes; }, kConnectTimeoutMs));
    bus.Unplug();
    QVERIFY(QTest::qWaitFor([&] { return pending.isFinished(); }, kConnectTimeoutMs));
    QCOMPARE(pending.reply().errorName(), QString::fromLatin1(bus::kErrorWriteFailed));
  }

  void clientsPrintOnlyTheirAnswer() {
    // qz3ctl used to end while QtDBus's thread still delivered what the bus had sent before
    // any event loop ran; Qt's registry of custom types was gone by then and Qt warned on
    // stderr in about every other run of a refused write. With warnings made fatal, any such
    // noise also changes the exit status.
    SimBus bus;
    ServedPanel panel;
    QVERIFY(Live(bus, panel));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_FATAL_WARNINGS"), QStringLiteral("1"));
    for (int run = 0; run < 30; ++run) {
      const Result refused = Ctl({QStringLiteral("set"), QStringLiteral("rebvol=200")}, env);
      QCOMPARE(refused.status, 6);
      QVERIFY2(refused.err.startsWith(QStringLiteral("qz3ctl: setting record refused:")) &&
                   refused.err.count(QLatin1Char('\n')) == 1,
               qPrintable(refused.err));
      const Result read = Ctl({QStringLiteral("get")}, env);
      QCOMPARE(read.status, 0);
      QCOMPARE(read.err, QString());
    }
  }

  void busyWhileWritingFirmware() {
    sim::SimConfig config;
    config.data_silent = true;
    SimBus bus;
    ServedPanel panel;
    QVERIFY(Live(bus, panel, config));
    const std::vector<uint8_t> image(1000, 0x5A);
    panel.session().WriteFirmware(image, session::Origin::kWindow);
    QVERIFY(QTest::qWaitFor([&] { return panel.engine().state() == protocol::kStateUpdateData; },
                            kConnectTimeoutMs));
    const QByteArray other(100, 0x11);
    for (const QDBusMessage& call :
         {Call("SetFields", {Fields({{"micVol", 1}})}), Call("ApplyPreset", {10u, QString()}),
          Call("SelectQuickPreset", {1u}), Call("SetPad", {0u, 2u}), Call("CheckFirmware"),
          Call("InstallFirmware"), Call("Flash", {other})}) {
      const QDBusMessage reply = CallAndWait(call);
      QVERIFY2(reply.errorName() == QString::fromLatin1(bus::kErrorBusy),
               qPrintable(call.member() + ": " + reply.errorName()));
    }
    QTemporaryDir scratch;
    const QString file = WriteImage(scratch, TestImage(100));
    for (const QStringList& args :
         {QStringList{"set", "micVol=1"}, QStringList{"pad", "set", "0", "2"},
          QStringList{"flash", file}}) {
      // The panel's own status for busy, not the one of a device held by another program.
      const Result r = Ctl(args);
      QCOMPARE(r.status, 10);
      QVERIFY2(!r.err.isEmpty(), "the reason is said");
    }
  }

  void flashWaitsForNoOtherWrite() {
    SimBus bus;
    ServedPanel panel;
    QVERIFY(Live(bus, panel));
    // A record write the device does not acknowledge is waiting.
    bus.Do([](sim::SimDevice& d) { d.mutable_config().silent = true; });
    const int writes = bus.Count(kOpSetAdvanced);
    QDBusPendingCall pending = Client().asyncCall(Call("SetFields", {Fields({{"micVol", 2}})}));
    QVERIFY(QTest::qWaitFor([&] { return bus.Count(kOpSetAdvanced) > writes; }, kConnectTimeoutMs));
    const QDBusMessage reply = CallAndWait(Call("Flash", {QByteArray(100, 0x22)}));
    QCOMPARE(reply.errorName(), QString::fromLatin1(bus::kErrorBusy));
    QVERIFY(QTest::qWaitFor([&] { return pending.isFinished(); }, kConnectTimeoutMs));
    QCOMPARE(bus.Query([](sim::SimDevice& d) { return d.blocks_received(); }), 0);
  }

  void olderPanelIsSaidAtOnce() {
    OlderPanel older;
    QDBusConnection connection = QDBusConnection::sessionBus();
    QVERIFY(connection.registerObject(QString::fromLatin1(bus::kServicePath), &older,
                                      QDBusConnection::ExportAllSlots));
    QVERIFY(connection.registerService(QString::fromLatin1(bus::kServiceName)));
    // Asked again until --timeout, the call would outlast the wait of Finish.
    const Result r =
        Ctl({QStringLiteral("get"), QStringLiteral("--timeout"), QStringLiteral("600")});
    connection.unregisterService(QString::fromLatin1(bus::kServiceName));
    connection.unregisterObject(QString::fromLatin1(bus::kServicePath));
    QCOMPARE(r.status, 11);
    QCOMPARE(r.err, QStringLiteral("qz3ctl: the running panel is older than this qz3ctl\n"));
  }

  // A change made in the window or by another program is told once, as the new Fields, with
  // who made it.
  void fieldsAreToldOncePerChange_data() {
    QTest::addColumn<Click>("change");
    QTest::addColumn<QString>("origin");
    QTest::newRow("slider moved in the window")
        << Click([](ServedPanel& p) { p.slider(ctl::kMicVolume)->setValue(16 - 5); })
        << QStringLiteral("window");
    QTest::newRow("SetFields of another program") << Click([](ServedPanel&) {
      const QDBusMessage reply = CallAndWait(Call("SetFields", {Fields({{"micVol", 5}})}));
      QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
    }) << QStringLiteral("client");
  }

  void fieldsAreToldOncePerChange() {
    QFETCH(Click, change);
    QFETCH(QString, origin);
    SimBus bus;
    ServedPanel panel;
    QVERIFY(Live(bus, panel));
    QVERIFY(bus.advanced()[adv::micVol] != 5);
    const FieldMap before = qdbus_cast<FieldMap>(Property(QStringLiteral("Fields")));
    QCOMPARE(before.value(QStringLiteral("micVol"), -1), int(bus.advanced()[adv::micVol]));
    PropertyWatch watch;
    QVERIFY(watch.Watch());

    change(panel);
    QVERIFY(Barrier(panel, bus));
    QCOMPARE(int(bus.advanced()[adv::micVol]), 5);
    // The device's next report holds the value: nothing more changes.
    const int shown = panel.params;
    bus.Do([](sim::SimDevice& d) { d.SendParams(); });
    QVERIFY(panel.WaitParams(shown + 1));
    QVERIFY(Flushed());

    QCOMPARE(watch.Values(QStringLiteral("Fields")).size(), 1);
    FieldMap expected = before;
    expected[QStringLiteral("micVol")] = 5;
    QCOMPARE(watch.LastFields(), expected);
    QCOMPARE(qdbus_cast<FieldMap>(Property(QStringLiteral("Fields"))), expected);
    QCOMPARE(watch.origins, QStringList{origin});
    // Nothing else changed: no other property is told.
    for (const QVariantMap& c : watch.changes) {
      QCOMPARE(c.keys(), QStringList{QStringLiteral("Fields")});
    }
  }

  // Two keys pressed at once (two qz3ctl processes) each step the volume: both steps land, the
  // window shows the sum, and a step past the top of the control's range stops there. Toggles
  // and quick preset steps are worked out by the panel too.
  void relativeChangesFromTwoKeysAtOnceBothCount() {
    SimBus bus;
    ServedPanel panel;
    QVERIFY(Live(bus, panel));
    QCOMPARE(CallAndWait(Call("SetFields", {Fields({{"micVol", 5}})})).type(),
             QDBusMessage::ReplyMessage);
    QProcess first, second;
    Start(first, QStringLiteral(QZ3CTL_PATH), {QStringLiteral("set"), QStringLiteral("micVol+=2")});
    Start(second, QStringLiteral(QZ3CTL_PATH),
          {QStringLiteral("set"), QStringLiteral("micVol+=1")});
    const Result a = Finish(first);
    const Result b = Finish(second);
    QVERIFY2(a.status == 0 && b.status == 0, qPrintable(a.err + b.err));
    QCOMPARE(int(bus.advanced()[adv::micVol]), 8);
    QCOMPARE(panel.slider(ctl::kMicVolume)->value(), 16 - 8);

    Result r = Ctl({QStringLiteral("set"), QStringLiteral("micVol+=200")});
    QCOMPARE(r.status, 0);
    QCOMPARE(int(bus.advanced()[adv::micVol]), 16);
    r = Ctl({QStringLiteral("set"), QStringLiteral("micVol+=1")});
    QCOMPARE(r.status, 0);
    QCOMPARE(int(bus.advanced()[adv::micVol]), 16);
    r = Ctl({QStringLiteral("set"), QStringLiteral("micVol-=3")});
    QCOMPARE(r.status, 0);
    QCOMPARE(int(bus.advanced()[adv::micVol]), 13);

    const int eq = bus.setting()[protocol::setting::eqSwitch];
    r = Ctl({QStringLiteral("toggle"), QStringLiteral("eqSwitch")});
    QCOMPARE(r.status, 0);
    QCOMPARE(int(bus.setting()[protocol::setting::eqSwitch]), eq ? 0 : 1);
    r = Ctl({QStringLiteral("toggle"), QStringLiteral("micVol")});
    QCOMPARE(r.status, 2);
    QVERIFY2(r.err.contains(QStringLiteral("micVol: not an on/off field")), qPrintable(r.err));

    QCOMPARE(CallAndWait(Call("SelectQuickPreset", {uint(4)})).type(), QDBusMessage::ReplyMessage);
    QProcess next1, next2;
    Start(next1, QStringLiteral(QZ3CTL_PATH),
          {QStringLiteral("quick-preset"), QStringLiteral("next")});
    Start(next2, QStringLiteral(QZ3CTL_PATH),
          {QStringLiteral("quick-preset"), QStringLiteral("next")});
    QCOMPARE(Finish(next1).status, 0);
    QCOMPARE(Finish(next2).status, 0);
    QCOMPARE(int(bus.advanced()[adv::effectState]), 0);
    QCOMPARE(Ctl({QStringLiteral("quick-preset"), QStringLiteral("previous")}).status, 0);
    QCOMPARE(int(bus.advanced()[adv::effectState]), 5);
  }

  // monitor --waybar follows the panel: a line at once, one per change made by another
  // program, "disconnected" when the device goes while it keeps running, the next device
  // followed; every line JSON with text and class. It ends when its output is closed.
  void waybarModuleFollowsThePanel() {
    SimBus bus;
    ServedPanel panel;
    QVERIFY(Live(bus, panel));
    QCOMPARE(CallAndWait(Call("SetFields", {Fields({{"micVol", 4}})})).type(),
             QDBusMessage::ReplyMessage);
    QProcess module;
    module.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    Start(module, QStringLiteral(QZ3CTL_PATH),
          {QStringLiteral("monitor"), QStringLiteral("--waybar")});
    QVERIFY(module.waitForStarted());
    QList<QJsonObject> lines;
    QString partial;
    auto wait_for = [&](const std::function<bool(const QJsonObject&)>& wanted) {
      return QTest::qWaitFor(
          [&] {
            partial += QString::fromUtf8(module.readAllStandardOutput());
            for (qsizetype end; (end = partial.indexOf(u'\n')) >= 0; partial.remove(0, end + 1)) {
              QJsonParseError error;
              const QJsonDocument line =
                  QJsonDocument::fromJson(partial.left(end).toUtf8(), &error);
              if (error.error != QJsonParseError::NoError || !line.isObject()) {
                lines.append(QJsonObject{{QStringLiteral("invalid"), partial.left(end)}});
                continue;
              }
              lines.append(line.object());
            }
            return !lines.isEmpty() && wanted(lines.last());
          },
          kProcessTimeoutMs);
    };
    auto classes = [](const QJsonObject& line) {
      return line.value(QStringLiteral("class")).toVariant().toStringList();
    };
    QVERIFY(wait_for([](const QJsonObject& l) {
      return l.value(QStringLiteral("text")).toString().endsWith(QStringLiteral("mic 4"));
    }));
    QCOMPARE(classes(lines.last()), QStringList{QStringLiteral("connected")});

    QCOMPARE(CallAndWait(Call("SetFields", {Fields({{"micVol", 9}})})).type(),
             QDBusMessage::ReplyMessage);
    QVERIFY(wait_for([](const QJsonObject& l) {
      return l.value(QStringLiteral("text")).toString().endsWith(QStringLiteral("mic 9"));
    }));
    bus.Do([](sim::SimDevice& d) { d.SendBattery(); });
    QVERIFY(
        wait_for([](const QJsonObject& l) { return l.contains(QStringLiteral("percentage")); }));
    QCOMPARE(lines.last().value(QStringLiteral("percentage")).toInt(), 87);  // 4.10 V

    bus.Unplug();
    QVERIFY(wait_for([&](const QJsonObject& l) {
      return classes(l) == QStringList{QStringLiteral("disconnected")};
    }));
    QCOMPARE(module.state(), QProcess::Running);
    QVERIFY(bus.Plug({}, SharedNode()));
    panel.session().HandleArrival();
    QVERIFY(wait_for(
        [&](const QJsonObject& l) { return classes(l).contains(QStringLiteral("connected")); }));
    for (const QJsonObject& line : lines) {
      QVERIFY2(line.contains(QStringLiteral("text")) && line.contains(QStringLiteral("class")),
               qPrintable(QJsonDocument(line).toJson()));
    }

    module.terminate();
    QVERIFY(module.waitForFinished(kProcessTimeoutMs));
    QCOMPARE(module.exitCode(), 0);

    // The bar goes away (here the reader of its output ends after one line, with SIGPIPE
    // ignored as waybar leaves it): the module ends too, though nothing changes.
    QProcess bar;
    Start(
        bar, QStringLiteral("/bin/sh"),
        {QStringLiteral("-c"), QStringLiteral("trap '' PIPE; \"$0\" monitor --waybar | head -n 1"),
         QStringLiteral(QZ3CTL_PATH)});
    const Result ended = Finish(bar);
    QCOMPARE(ended.status, 0);
    QVERIFY2(ended.out.contains(QStringLiteral("\"connected\"")), qPrintable(ended.out));
    // The plain form for i3blocks or polybar.
    Start(bar, QStringLiteral("/bin/sh"),
          {QStringLiteral("-c"),
           QStringLiteral(
               "trap '' PIPE; \"$0\" monitor --format 'slot {slot}: {micVol}' | head -n 1"),
           QStringLiteral(QZ3CTL_PATH)});
    const Result plain = Finish(bar);
    QCOMPARE(plain.status, 0);
    QCOMPARE(plain.out, QStringLiteral("slot %1: %2\n")
                            .arg(Property(QStringLiteral("ActiveQuickPreset")).toInt() + 1)
                            .arg(bus.advanced()[adv::micVol]));
  }

  // Every command the README gives for keys and shortcuts, the shipped Stream Deck page's and
  // the shipped waybar module's click and scroll commands run through the panel.
  void shippedRecipesRun() {
    QStringList commands;
    const QString recipes = ReadmeBlock(QStringLiteral("### Keys and shortcuts"));
    QVERIFY(!recipes.isEmpty());
    for (const QString& line : recipes.split(u'\n')) {
      commands << line.section(QStringLiteral("  #"), 0, 0).trimmed();
    }
    const int from_readme = int(commands.size());
    QVERIFY(from_readme >= 5);

    QFile deck(QStringLiteral(QZ3_SOURCE_DIR "/integrations/streamdeck/streamdeck_ui.json"));
    QVERIFY(deck.open(QIODevice::ReadOnly));
    const QJsonObject state =
        QJsonDocument::fromJson(deck.readAll()).object().value(QStringLiteral("state")).toObject();
    QCOMPARE(state.size(), 1);
    const QJsonObject page = state.begin()->toObject().value(QStringLiteral("buttons")).toObject();
    for (const QJsonValue& button : page.value(QStringLiteral("0")).toObject()) {
      commands << button.toObject().value(QStringLiteral("command")).toString();
    }
    QCOMPARE(int(commands.size()), from_readme + 15);

    QFile waybar(QStringLiteral(QZ3_SOURCE_DIR "/integrations/waybar/config.jsonc"));
    QVERIFY(waybar.open(QIODevice::ReadOnly));
    const QRegularExpression action(QStringLiteral("\"on-[a-z-]+\": \"([^\"]+)\""));
    for (auto it = action.globalMatch(QString::fromUtf8(waybar.readAll())); it.hasNext();) {
      commands << it.next().captured(1);
    }
    QCOMPARE(int(commands.size()), from_readme + 15 + 5);

    SimBus bus;
    ServedPanel panel;
    QVERIFY(Live(bus, panel));
    for (const QString& command : commands) {
      QStringList words = QProcess::splitCommand(command);
      QVERIFY2(words.value(0) == QStringLiteral("qz3ctl"), qPrintable(command));
      words.removeFirst();
      const Result r = Ctl(words);
      QVERIFY2(r.status == 0, qPrintable(command + ": " + r.err));
    }
  }

  // The stereo mix switch, which the device never reports, is the last one set, by a program
  // or in the window, and false again once the device has gone.
  void mixIsToldWhoeverSetsIt() {
    SimBus bus;
    ServedPanel panel;
    QVERIFY(Live(bus, panel));
    QCOMPARE(Property(QStringLiteral("Mix")), QVariant(false));
    PropertyWatch watch;
    QVERIFY(watch.Watch());

    QCOMPARE(CallAndWait(Call("SetMix", {true})).type(), QDBusMessage::ReplyMessage);
    QVERIFY(panel.checked(ctl::kStereoMix));
    QVERIFY(QTest::qWaitFor([&] { return watch.Values(QStringLiteral("Mix")).size() == 1; },
                            kProcessTimeoutMs));
    QCOMPARE(Property(QStringLiteral("Mix")), QVariant(true));

    panel.button(ctl::kStereoMix)->click();
    QVERIFY(Barrier(panel, bus));
    QVERIFY(QTest::qWaitFor([&] { return watch.Values(QStringLiteral("Mix")).size() == 2; },
                            kProcessTimeoutMs));
    QCOMPARE(watch.Values(QStringLiteral("Mix")), (QVariantList{true, false}));

    QCOMPARE(CallAndWait(Call("SetMix", {true})).type(), QDBusMessage::ReplyMessage);
    bus.Unplug();
    QVERIFY(QTest::qWaitFor([&] { return watch.Values(QStringLiteral("Mix")).size() == 4; },
                            kProcessTimeoutMs));
    QCOMPARE(watch.Values(QStringLiteral("Mix")).last(), QVariant(false));
    QCOMPARE(Property(QStringLiteral("Mix")), QVariant(false));
  }

  // Connected changes once at each plug and unplug, and what it says is what a read says.
  void connectedFollowsPlugAndUnplug() {
    SimBus bus;
    ServedPanel panel;
    panel.Open(bus.uri());
    QVERIFY(panel.Serve());
    QCOMPARE(Property(QStringLiteral("Connected")), QVariant(false));
    QCOMPARE(Property(QStringLiteral("Name")), QVariant(QString()));
    QCOMPARE(Property(QStringLiteral("BatteryMillivolts")), QVariant(-1));
    PropertyWatch watch;
    QStringList disagreements;
    watch.on_change = [&](const QVariantMap& changed) {
      if (!changed.contains(QStringLiteral("Connected"))) return;
      const bool told = changed.value(QStringLiteral("Connected")).toBool();
      const QVariant read = Property(QStringLiteral("Connected"));
      if (read != QVariant(told) || IsConnected() != told) {
        disagreements << QStringLiteral("told %1, read %2").arg(told).arg(read.toString());
      }
    };
    QVERIFY(watch.Watch());

    int shown = 0;
    for (int round = 0; round < 2; ++round) {
      QVERIFY(bus.Plug({}, SharedNode()));
      panel.session().HandleArrival();
      QVERIFY(panel.WaitParams(++shown));
      QVERIFY(QTest::qWaitFor(
          [&] { return watch.Values(QStringLiteral("Connected")).size() == 2 * round + 1; },
          kProcessTimeoutMs));
      QVERIFY(IsConnected());
      QVERIFY(!Property(QStringLiteral("Name")).toString().isEmpty());
      bus.Unplug();
      QVERIFY(QTest::qWaitFor(
          [&] { return watch.Values(QStringLiteral("Connected")).size() == 2 * round + 2; },
          kProcessTimeoutMs));
      QVERIFY(!IsConnected());
      // Nothing of the device is left to read.
      QCOMPARE(Property(QStringLiteral("Name")), QVariant(QString()));
      QVERIFY(qdbus_cast<FieldMap>(Property(QStringLiteral("Fields"))).isEmpty());
    }
    QVERIFY(Flushed());
    QCOMPARE(watch.Values(QStringLiteral("Connected")), (QVariantList{true, false, true, false}));
    QVERIFY2(disagreements.isEmpty(), qPrintable(disagreements.join(QStringLiteral("; "))));
    // The old signal comes with the property, when a call already finds the device.
    QCOMPARE(watch.connected_signals, 2);
  }

  void batteryMillivoltsFollowsTheDevice() {
    SimBus bus;
    ServedPanel panel;
    QVERIFY(Live(bus, panel));
    PropertyWatch watch;
    QVERIFY(watch.Watch());
    for (const uint16_t centivolts : {uint16_t{380}, uint16_t{415}}) {
      bus.Do([centivolts](sim::SimDevice& d) {
        d.mutable_config().battery = centivolts;
        d.SendBattery();
      });
      const QVariant millivolts(centivolts * 10);
      QVERIFY(QTest::qWaitFor(
          [&] { return watch.Values(QStringLiteral("BatteryMillivolts")).contains(millivolts); },
          kProcessTimeoutMs));
      QCOMPARE(Property(QStringLiteral("BatteryMillivolts")), millivolts);
    }
    QVERIFY(Flushed());
    QCOMPARE(watch.Values(QStringLiteral("BatteryMillivolts")), (QVariantList{3800, 4150}));
  }

  // status and fields read the panel's live state: the device is not opened a second time,
  // and what they print is what the properties hold.
  void statusAndFieldsAskThePanel() {
    SimBus bus;
    ServedPanel panel;
    QVERIFY(Live(bus, panel));
    QVERIFY(BatteryReported(bus));
    const int getpara = bus.Count(kOpGetPara);

    Result r = Ctl({QStringLiteral("status"), QStringLiteral("--json")});
    QCOMPARE(r.status, 0);
    const QJsonObject status = QJsonDocument::fromJson(r.out.toUtf8()).object();
    QCOMPARE(status.value(QStringLiteral("connected")).toBool(), true);
    QCOMPARE(status.value(QStringLiteral("serialNumber")).toString(),
             Property(QStringLiteral("SerialNumber")).toString());
    QCOMPARE(status.value(QStringLiteral("batteryMillivolts")).toInt(), 4100);
    QCOMPARE(status.value(QStringLiteral("activeQuickPreset")).toInt(),
             Property(QStringLiteral("ActiveQuickPreset")).toInt());
    QCOMPARE(status.value(QStringLiteral("quickPresets")).toVariant().toStringList(),
             Property(QStringLiteral("QuickPresets")).toStringList());
    QVERIFY2(status.contains(QStringLiteral("firmwareOffer")), qPrintable(r.out));
    QCOMPARE(status.value(QStringLiteral("schemaVersion")).toInt(), 1);
    r = Ctl({QStringLiteral("status")});
    QCOMPARE(r.status, 0);
    QVERIFY2(r.out.startsWith(QStringLiteral("connected: yes\n")), qPrintable(r.out));
    QVERIFY2(r.out.contains(QStringLiteral("\nbattery: 4.10 V\n")), qPrintable(r.out));

    r = Ctl({QStringLiteral("fields"), QStringLiteral("--json")});
    QCOMPARE(r.status, 0);
    const QJsonObject fields = QJsonDocument::fromJson(r.out.toUtf8()).object();
    QCOMPARE(fields.value(QStringLiteral("firmwareVersion")).toString(),
             Property(QStringLiteral("FirmwareVersion")).toString());
    QVERIFY(fields.value(QStringLiteral("fields"))
                .toArray()
                .first()
                .toObject()
                .contains(QStringLiteral("supported")));
    QCOMPARE(bus.Count(kOpGetPara), getpara);

    // Without a device the panel says so, and so does status.
    bus.Unplug();
    QZ3_TRY_COMPARE(Property(QStringLiteral("Connected")), QVariant(false), kProcessTimeoutMs);
    r = Ctl({QStringLiteral("status")});
    QCOMPARE(r.status, 0);
    QCOMPARE(r.out, QStringLiteral("connected: no\n"));
  }

  // The README's Python example, as it stands there, follows Fields through jeepney.
  void readmePythonExampleFollowsFields() {
    const QString example = ReadmeBlock(QStringLiteral("Following `Fields` from Python"));
    QVERIFY(!example.isEmpty());
    QTemporaryDir dir;
    QFile script(QDir(dir.path()).filePath(QStringLiteral("follow.py")));
    QVERIFY(script.open(QIODevice::WriteOnly));
    script.write(example.toUtf8() + "\n");
    script.close();

    SimBus bus;
    ServedPanel panel;
    QVERIFY(Live(bus, panel));
    QProcess python;
    python.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Debian's own Python, where python3-jeepney is; unbuffered, as a terminal would show it.
    Start(python, QStringLiteral("/usr/bin/python3"), {QStringLiteral("-u"), script.fileName()});
    QVERIFY2(python.waitForStarted(10000), "python3 is needed (scripts/install-deps.sh)");
    const auto stop = qScopeGuard([&] {
      python.kill();
      python.waitForFinished(10000);
    });
    // Changes until the script, once it has subscribed, prints one.
    int value = 1;
    QString out;
    QVERIFY(QTest::qWaitFor(
        [&] {
          value = 3 - value;
          const QDBusMessage reply = CallAndWait(Call("SetFields", {Fields({{"micVol", value}})}));
          if (reply.type() != QDBusMessage::ReplyMessage) return false;
          out += QString::fromUtf8(python.readAllStandardOutput());
          return out.contains(QStringLiteral("'micVol'")) || python.state() != QProcess::Running;
        },
        kProcessTimeoutMs));
    QCOMPARE(python.state(), QProcess::Running);
    // A value set here, printed as Python prints the dictionary of fields.
    const QRegularExpression printed(QStringLiteral("'micVol': ([12])[,}]"));
    QVERIFY2(printed.match(out).hasMatch(), qPrintable(out));
  }

  // qz3ctl monitor through the panel shows the state at once, and outlives the device.
  void monitorThroughThePanelStartsWithTheStateAndOutlivesUnplugging() {
    SimBus bus;
    ServedPanel panel;
    QVERIFY(Live(bus, panel));
    QVERIFY(BatteryReported(bus));
    QProcess monitor;
    Start(monitor, QStringLiteral(QZ3CTL_PATH), {QStringLiteral("monitor")});
    QVERIFY(monitor.waitForStarted());
    QString out;
    auto lines = [&](const QString& pattern) {
      out += QString::fromUtf8(monitor.readAllStandardOutput());
      return out.split(QLatin1Char('\n')).filter(QRegularExpression(pattern)).size();
    };
    // The state first, with no report of the device.
    QVERIFY2(
        QTest::qWaitFor([&] { return lines(QStringLiteral("^params ")) == 1; }, kProcessTimeoutMs),
        qPrintable(out));
    QCOMPARE(lines(QStringLiteral("^identified ")), 1);
    QCOMPARE(lines(QStringLiteral("^battery 4.10 V$")), 1);

    bus.Unplug();
    QVERIFY2(
        QTest::qWaitFor([&] { return lines(QStringLiteral("^removed$")) == 1; }, kProcessTimeoutMs),
        qPrintable(out));
    QCOMPARE(monitor.state(), QProcess::Running);
    QVERIFY(bus.Plug({}, SharedNode()));
    panel.session().HandleArrival();
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                   return lines(QStringLiteral("^identified ")) == 2 &&
                          lines(QStringLiteral("^params ")) >= 2;
                 },
                 kProcessTimeoutMs),
             qPrintable(out));
    monitor.terminate();
    const Result r = Finish(monitor);
    QCOMPARE(r.status, 0);
    QVERIFY2(r.err.isEmpty(), qPrintable(r.err));
  }

  // busctl and gdbus read every property with its type.
  void standardToolsReadEveryProperty() {
    SimBus bus;
    ServedPanel panel;
    QVERIFY(Live(bus, panel));
    QVERIFY(BatteryReported(bus));
    const QVariant serial = Property(QStringLiteral("SerialNumber"));
    QVERIFY(!serial.toString().isEmpty());
    struct Expected {
      const char* name;
      const char* shown;  // busctl's output: the type, then the value
    };
    const QString serial_shown = QStringLiteral("s \"%1\"").arg(serial.toString());
    const QByteArray serial_text = serial_shown.toUtf8();
    const Expected properties[] = {
        {"Connected", "b true"},
        {"Name", "s "},
        {"Model", "s "},
        {"SerialNumber", serial_text.constData()},
        {"FirmwareVersion", "s "},
        {"HardwareVersion", "s "},
        {"BatteryMillivolts", "i 4100"},
        {"Mix", "b false"},
        {"Fields", "a{si} "},
        {"ActiveQuickPreset", "i "},
        {"QuickPresets", "as 6 "},
        {"FirmwareOffer", "s \"\""},
        {"FirmwareWriteProgress", "i -1"},
        {"PresetsGeneration", "u 0"},
    };
    QString all_names;
    for (const Expected& p : properties) {
      const Result r =
          Run(QStringLiteral("busctl"),
              {QStringLiteral("--user"), QStringLiteral("get-property"),
               QString::fromLatin1(bus::kServiceName), QString::fromLatin1(bus::kServicePath),
               QString::fromLatin1(bus::kServiceInterface), QString::fromLatin1(p.name)});
      QCOMPARE(r.status, 0);
      QVERIFY2(r.out.startsWith(QString::fromUtf8(p.shown)), qPrintable(p.name + (": " + r.out)));
      all_names += QString::fromLatin1(p.name);
    }
    const Result fields =
        Run(QStringLiteral("busctl"),
            {QStringLiteral("--user"), QStringLiteral("get-property"),
             QString::fromLatin1(bus::kServiceName), QString::fromLatin1(bus::kServicePath),
             QString::fromLatin1(bus::kServiceInterface), QStringLiteral("Fields")});
    QVERIFY2(fields.out.contains(QStringLiteral("\"micVol\" %1").arg(bus.advanced()[adv::micVol])),
             qPrintable(fields.out));

    // gdbus reads them all at once: every property is there, and nothing else.
    const Result gdbus =
        Run(QStringLiteral("gdbus"),
            {QStringLiteral("call"), QStringLiteral("--session"), QStringLiteral("--dest"),
             QString::fromLatin1(bus::kServiceName), QStringLiteral("--object-path"),
             QString::fromLatin1(bus::kServicePath), QStringLiteral("--method"),
             QStringLiteral("org.freedesktop.DBus.Properties.GetAll"),
             QString::fromLatin1(bus::kServiceInterface)});
    QCOMPARE(gdbus.status, 0);
    QVERIFY2(gdbus.out.contains(QStringLiteral("'Connected': <true>")), qPrintable(gdbus.out));
    QVERIFY2(gdbus.out.contains(QStringLiteral("'BatteryMillivolts': <4100>")),
             qPrintable(gdbus.out));
    const QRegularExpression key(QStringLiteral("'(\\w+)': <"));
    QStringList keys;
    for (auto it = key.globalMatch(gdbus.out); it.hasNext();) keys << it.next().captured(1);
    // Fields holds keys of its own ('micVol': 3 are no variants): only the properties match.
    QCOMPARE(keys.size(), int(std::size(properties)));
    for (const QString& k : keys) QVERIFY2(all_names.contains(k), qPrintable(k));
  }

  // The catalogue says which values each field's control takes, as SetFields takes them.
  void catalogueAgreesWithSetFields() {
    SimBus bus;
    ServedPanel panel;
    QVERIFY(Live(bus, panel));
    const QDBusMessage reply = CallAndWait(Call("GetFieldCatalogue"));
    QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
    const auto catalogue = qdbus_cast<QList<QVariantMap>>(reply.arguments().value(0));
    const FieldMap fields = qdbus_cast<FieldMap>(Property(QStringLiteral("Fields")));
    // One entry per field, by the names Fields has.
    QStringList names;
    for (const QVariantMap& item : catalogue)
      names << item.value(QStringLiteral("name")).toString();
    QCOMPARE(names.size(), fields.size());
    QCOMPARE(QSet<QString>(names.begin(), names.end()),
             QSet<QString>(fields.keyBegin(), fields.keyEnd()));

    const size_t sent = CommandCount(bus);
    int with_control = 0;
    for (const QVariantMap& item : catalogue) {
      const QString name = item.value(QStringLiteral("name")).toString();
      // The error a change of the field to `value` gets.
      auto refusal = [&](int value) {
        const QDBusMessage r =
            CallAndWait(Call("SetFields", {QVariant::fromValue(FieldMap{{name, value}})}));
        return r.errorName();
      };
      const QString invalid = QString::fromLatin1(bus::kErrorInvalidArgs);
      const QString refused = QString::fromLatin1(bus::kErrorRefused);
      QVERIFY2(item.value(QStringLiteral("supported")).toBool(), qPrintable(name));
      if (!item.value(QStringLiteral("control")).toBool()) {
        QCOMPARE(refusal(fields.value(name)), invalid);
        continue;
      }
      ++with_control;
      const int min = item.value(QStringLiteral("controlMin")).toInt();
      const int max = item.value(QStringLiteral("controlMax")).toInt();
      QVERIFY2(min >= item.value(QStringLiteral("min")).toInt() &&
                   max <= item.value(QStringLiteral("max")).toInt() && min <= max,
               qPrintable(name));
      // No position of the control stands for a value beyond its range.
      if (min > 0) QCOMPARE(refusal(min - 1), refused);
      if (max < 255) QCOMPARE(refusal(max + 1), refused);
    }
    QVERIFY(with_control > 0 && with_control < catalogue.size());
    // Refusals send nothing.
    QCOMPARE(CommandCount(bus), sent);
    // The edges themselves are taken, for a slider and a switch.
    for (const char* name : {"micVol", "eqSwitch"}) {
      for (const QVariantMap& item : catalogue) {
        if (item.value(QStringLiteral("name")).toString() != QLatin1String(name)) continue;
        for (const char* edge : {"controlMin", "controlMax"}) {
          const QDBusMessage r = CallAndWait(Call(
              "SetFields",
              {QVariant::fromValue(FieldMap{
                  {QString::fromLatin1(name), item.value(QString::fromLatin1(edge)).toInt()}})}));
          QVERIFY2(r.type() == QDBusMessage::ReplyMessage, qPrintable(r.errorMessage()));
        }
      }
    }
  }

  void introspectionListsTheInterface() {
    ServedPanel panel;
    panel.Open("vhid:/nonexistent/orbel.sock");
    QVERIFY(panel.Serve());

    // Members and signatures as the file in the tree describes them.
    QFile file(QStringLiteral(QZ3_INTERFACE_XML));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QSet<QString> described = Members(file.readAll());
    QCOMPARE(described.size(), 51);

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
    QVERIFY2(listed.out.contains(QStringLiteral("io.github.qz3panel.Panel1")),
             qPrintable(listed.out));
    for (const char* name : {".SetFields", ".GetRecords", ".ParametersChanged", ".Show",
                             ".ListPresets", ".ImportPresets", ".Flash", ".CheckFirmware"}) {
      QVERIFY2(listed.out.contains(QString::fromLatin1(name)), name);
    }
  }
};

}  // namespace qz3::uitest

QTEST_MAIN(qz3::uitest::PanelBusTest)
#include "panel_bus_test.moc"
