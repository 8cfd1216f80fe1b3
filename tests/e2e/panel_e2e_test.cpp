// qz3-panel as a user runs it, everything in processes of their own: a qz3-sim device, a private
// session bus, clients that race each other through the panel, and qz3ctl direct and through
// the panel. The simulator writes down what it received (--record) and what it holds
// (--state-log), so the device's side is seen as the device saw it.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "link/link_codec.h"
#include "link/wire.h"
#include "protocol/records.h"

using FieldMap = QMap<QString, int>;

namespace qz3::e2e {
namespace {

using Clock = std::chrono::steady_clock;
namespace adv = protocol::advanced;

constexpr int kStartMs = 60000;  // a program starting, the device coming up
constexpr int kCallMs = 30000;   // one D-Bus call, one qz3ctl run
// The device's next parameter report after a write (it reports every 40 ms on its own).
constexpr std::chrono::seconds kReportWait{15};

const QString kService = QStringLiteral("io.github.qz3panel.Panel1");
const QString kPath = QStringLiteral("/io/github/qz3panel/Panel1");
const QString kInterface = QStringLiteral("io.github.qz3panel.Panel1");

QDBusMessage Call(QDBusConnection connection, const QString& method,
                  const QVariantList& args = {}) {
  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
  call.setArguments(args);
  return connection.call(call, QDBus::Block, kCallMs);
}

bool Failed(const QDBusMessage& reply) {
  return reply.type() != QDBusMessage::ReplyMessage;
}

QString Describe(const QDBusMessage& reply) {
  return reply.errorName() + QStringLiteral(": ") + reply.errorMessage();
}

FieldMap Fields(const QDBusMessage& reply) {
  if (Failed(reply) || reply.arguments().isEmpty()) return {};
  return qdbus_cast<FieldMap>(reply.arguments().first());
}

// Ends a program: SIGTERM, and SIGKILL when it does not end in time.
void End(QProcess& process) {
  if (process.state() == QProcess::NotRunning) return;
  process.terminate();
  if (!process.waitForFinished(20000)) {
    process.kill();
    process.waitForFinished(10000);
  }
}

// qz3-sim serving orbel.sock in `dir` (the bus directory of the programs started after it).
class Sim {
 public:
  Sim(const QString& dir, const QStringList& options) : ready_(dir + QStringLiteral("/ready")) {
    process_.setProcessChannelMode(QProcess::ForwardedChannels);
    process_.start(QStringLiteral(QZ3_SIM_PATH),
                   QStringList{QStringLiteral("--socket"), dir + QStringLiteral("/orbel.sock"),
                               QStringLiteral("--ready-file"), ready_} +
                       options);
  }
  ~Sim() { End(process_); }
  bool WaitReady() {
    return QTest::qWaitFor(
               [&] { return QFile::exists(ready_) || process_.state() == QProcess::NotRunning; },
               kStartMs) &&
           QFile::exists(ready_);
  }
  // Ends the simulator; its files are complete afterwards.
  void Stop() { End(process_); }

 private:
  QString ready_;
  QProcess process_;
};

// qz3-panel on the offscreen platform, serving the private bus.
class Panel {
 public:
  Panel() {
    process_.setProcessChannelMode(QProcess::ForwardedChannels);
    process_.start(QStringLiteral(QZ3_PANEL_PATH), QStringList{});
  }
  ~Panel() { End(process_); }
  // Until the panel answers that the device is connected and its parameters have arrived.
  bool WaitConnected() {
    return QTest::qWaitFor(
               [&] {
                 if (process_.state() == QProcess::NotRunning) return true;
                 const QDBusMessage reply =
                     Call(QDBusConnection::sessionBus(), QStringLiteral("IsConnected"));
                 return !Failed(reply) && reply.arguments().value(0).toBool();
               },
               kStartMs) &&
           process_.state() == QProcess::Running;
  }
  void Stop() { End(process_); }

 private:
  QProcess process_;
};

struct CtlResult {
  int status = -1;
  QString out;
  QString err;
};

CtlResult Ctl(const QStringList& args) {
  QProcess p;
  p.start(QStringLiteral(QZ3CTL_PATH), args);
  if (!QTest::qWaitFor([&] { return p.state() == QProcess::NotRunning; }, kCallMs)) End(p);
  CtlResult r;
  r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  r.out = QString::fromUtf8(p.readAllStandardOutput());
  r.err = QString::fromUtf8(p.readAllStandardError());
  return r;
}

QStringList Lines(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QString::fromLatin1(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

std::vector<uint8_t> FromHex(QStringView hex) {
  const QByteArray bytes = QByteArray::fromHex(hex.toLatin1());
  return {bytes.begin(), bytes.end()};
}

// ---------------------------------------------------------------------------------------------
// The race.

// Counts the panel's ParametersChanged signals (one per parameter report of the device), which
// arrive on the main thread while the clients wait on theirs.
class ReportCounter : public QObject {
  Q_OBJECT

 public:
  uint64_t count() {
    std::lock_guard lock(mutex_);
    return count_;
  }
  // Until more than `seen` reports have come, or the deadline; whether they came.
  bool WaitBeyond(uint64_t seen, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return count_ > seen; });
  }

 public slots:
  void Count() {
    {
      std::lock_guard lock(mutex_);
      ++count_;
    }
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  uint64_t count_ = 0;
};

// The volumes: fields of the advanced record that no quick preset switch changes (a switch
// loads the preset's effect settings, the Setting record), so that the writing client is the
// only one to change them.
struct Volume {
  const char* name;
  size_t offset;
  int max;
};

std::vector<Volume> Volumes() {
  std::vector<Volume> volumes;
  for (const protocol::FieldSpec& f : protocol::FieldsOf(protocol::RecordKind::kAdvanced)) {
    if (f.offset == adv::monitorVol || f.offset == adv::micVol || f.offset == adv::musicVol ||
        f.offset == adv::liveVol) {
      volumes.push_back({f.name.data(), f.offset, f.max});
    }
  }
  return volumes;
}

// A write the panel answered as done, and until when the device must hold it: the moment the
// same field's next write began (or the end of the run).
struct Write {
  size_t field;  // offset in the advanced record
  int value;
  Clock::time_point done;
  Clock::time_point until;
};

struct ClientResult {
  int calls = 0;
  std::vector<Write> writes;
  int read_back_differs = 0;
  int no_report_seen = 0;
  QStringList failures;  // failed calls and differing read-backs, the first few
};

void Note(ClientResult& r, const QString& what) {
  if (r.failures.size() < 10) r.failures << what;
}

// Switches quick presets at random as fast as the panel answers.
ClientResult Switch(const QString& address, Clock::time_point end, uint32_t seed) {
  ClientResult r;
  {
    QDBusConnection bus = QDBusConnection::connectToBus(address, QStringLiteral("switcher"));
    std::mt19937 random(seed);
    while (Clock::now() < end) {
      const uint slot = static_cast<uint>(random() % 6);
      const QDBusMessage reply =
          Call(bus, QStringLiteral("SelectQuickPreset"), {QVariant::fromValue(slot)});
      ++r.calls;
      if (Failed(reply))
        Note(r, QStringLiteral("SelectQuickPreset(%1): ").arg(slot) + Describe(reply));
    }
  }
  QDBusConnection::disconnectFromBus(QStringLiteral("switcher"));
  return r;
}

// Sets one volume at a time to a new random value; after each write answered as done, waits for
// the device's next parameter report through the panel and reads the field back.
ClientResult WriteVolumes(const QString& address, Clock::time_point end, uint32_t seed,
                          ReportCounter& reports) {
  ClientResult r;
  {
    QDBusConnection bus = QDBusConnection::connectToBus(address, QStringLiteral("writer"));
    const std::vector<Volume> volumes = Volumes();
    std::mt19937 random(seed);
    const FieldMap start = Fields(Call(bus, QStringLiteral("GetFields")));
    std::map<size_t, int> current;
    for (const Volume& v : volumes)
      current[v.offset] = start.value(QString::fromLatin1(v.name), -1);
    std::map<size_t, size_t> open;  // field -> its last write in r.writes
    while (Clock::now() < end) {
      const Volume& volume = volumes[random() % volumes.size()];
      const QString name = QString::fromLatin1(volume.name);
      int value = static_cast<int>(random() % static_cast<uint32_t>(volume.max + 1));
      if (value == current[volume.offset]) value = (value + 1) % (volume.max + 1);
      if (const auto last = open.find(volume.offset); last != open.end()) {
        r.writes[last->second].until = Clock::now();
        open.erase(last);
      }
      const QDBusMessage reply =
          Call(bus, QStringLiteral("SetFields"), {QVariant::fromValue(FieldMap{{name, value}})});
      ++r.calls;
      if (Failed(reply)) {
        // Whether the device has it is unknown; the field is checked again from its next write.
        Note(r, QStringLiteral("SetFields(%1=%2): ").arg(name).arg(value) + Describe(reply));
        current[volume.offset] = -1;
        continue;
      }
      const Clock::time_point done = Clock::now();
      const uint64_t seen = reports.count();
      current[volume.offset] = value;
      open[volume.offset] = r.writes.size();
      r.writes.push_back({volume.offset, value, done, Clock::time_point::max()});
      if (!reports.WaitBeyond(seen, kReportWait)) ++r.no_report_seen;
      const FieldMap read = Fields(Call(bus, QStringLiteral("GetFields")));
      if (read.value(name, -1) != value) {
        ++r.read_back_differs;
        Note(r, QStringLiteral("%1=%2 done, read back %3")
                    .arg(name)
                    .arg(value)
                    .arg(read.value(name, -1)));
      }
    }
  }
  QDBusConnection::disconnectFromBus(QStringLiteral("writer"));
  return r;
}

// One line of the simulator's --state-log: when, and the advanced record it held from then on.
struct Held {
  Clock::time_point at;
  std::vector<uint8_t> advanced;
};

std::vector<Held> ReadStateLog(const QString& path) {
  std::vector<Held> held;
  for (const QString& line : Lines(path)) {
    const QStringList parts = line.split(QLatin1Char(' '));
    bool ok = false;
    const qint64 ns = parts.value(0).toLongLong(&ok);
    const QString advanced = parts.value(2);
    if (!ok || !advanced.startsWith(QStringLiteral("advanced="))) continue;
    held.push_back(
        {Clock::time_point(std::chrono::nanoseconds(ns)), FromHex(QStringView(advanced).mid(9))});
  }
  return held;
}

// What became of the writes on the device.
struct Verdict {
  int lost = 0;              // afterwards the device held another value
  int undone_meanwhile = 0;  // the device held another value for a while, then this one again
  int answered_early = 0;    // answered before the device held it
  QStringList examples;
};

Verdict Judge(const std::vector<Write>& writes, const std::vector<Held>& held) {
  Verdict v;
  const std::vector<Volume> volumes = Volumes();
  const auto value_at = [&](const Held& h, size_t field) {
    return field < h.advanced.size() ? int(h.advanced[field]) : -1;
  };
  const auto since_ms = [&](Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(t - held.front().at).count();
  };
  for (const Write& w : writes) {
    // The last state before the answer, then every state until the field's next write.
    auto at = std::upper_bound(held.begin(), held.end(), w.done,
                               [](Clock::time_point t, const Held& h) { return t < h.at; });
    if (at == held.begin()) continue;  // cannot happen: the first line is the state at start
    --at;
    const bool early = value_at(*at, w.field) != w.value;
    bool undone = false;
    int last = value_at(*at, w.field);
    for (auto it = at + 1; it != held.end() && it->at <= w.until; ++it) {
      last = value_at(*it, w.field);
      if (last != w.value && !early) undone = true;
    }
    QString what;
    if (last != w.value) {
      ++v.lost;
      what = QStringLiteral("lost");
    } else if (undone) {
      ++v.undone_meanwhile;
      what = QStringLiteral("undone for a while");
    } else if (early) {
      ++v.answered_early;
      what = QStringLiteral("answered before the device held it");
    }
    if (!what.isEmpty() && v.examples.size() < 10) {
      const auto volume = std::find_if(volumes.begin(), volumes.end(),
                                       [&](const Volume& f) { return f.offset == w.field; });
      v.examples << QStringLiteral("%1=%2 answered at %3 ms: %4, the device held %5")
                        .arg(QString::fromLatin1(volume != volumes.end() ? volume->name : "?"))
                        .arg(w.value)
                        .arg(since_ms(w.done), 0, 'f', 1)
                        .arg(what)
                        .arg(last);
    }
  }
  return v;
}

// ---------------------------------------------------------------------------------------------
// The bytes on the bus.

QString OpName(uint8_t op) {
  switch (op) {
    case link::kOpSetPara:
      return QStringLiteral("SetPara");
    case link::kOpGetPara:
      return QStringLiteral("GetPara");
    case link::kOpSetAdvanced:
      return QStringLiteral("SetAdvanced");
    case link::kOpSetTexiao:
      return QStringLiteral("SetTexiao");
    case link::kOpTryListen:
      return QStringLiteral("TryListen");
    case link::kOpGetCpSerial:
      return QStringLiteral("GetCpSerial");
    case link::kOpSetMix:
      return QStringLiteral("SetMix");
    case link::kOpSetCharge:
      return QStringLiteral("SetCharge");
    case link::kOpSetRepPara:
      return QStringLiteral("SetRepPara");
    case link::kOpGetParaName:
      return QStringLiteral("GetParaName");
    default:
      return QStringLiteral("opcode %1").arg(op, 2, 16, QLatin1Char('0'));
  }
}

// One output report of a --record file: "detect", an application payload as "Name hex", or
// nothing for the link's own packets (synchronisation, acknowledgements, the control session's
// identification), whose sequence numbers differ with every bring-up.
std::optional<QString> Decode(const QString& line) {
  const std::vector<uint8_t> report = FromHex(line);
  if (report.size() < 2) return QStringLiteral("short report");
  const std::span<const uint8_t> data = std::span(report).subspan(1);  // after the report id
  if (data.size() >= link::kDetectSequence.size() &&
      std::equal(link::kDetectSequence.begin(), link::kDetectSequence.end(), data.begin())) {
    return QStringLiteral("detect");
  }
  if (data.size() < link::kHeaderLength) return QStringLiteral("short report");
  const size_t length = link::PacketLengthField(data);
  if (length > data.size() || !link::CheckLinkPacket(data.first(length))) {
    return QStringLiteral("bad packet ") + line;
  }
  const link::PacketView packet(data.first(length));
  if (packet.session() != link::kSessionAccessory || packet.bare()) return std::nullopt;
  const auto app = packet.payload().subspan(link::accessory::kApp);
  if (app.empty()) return QStringLiteral("empty accessory packet");
  return OpName(app[0]) + QLatin1Char(' ') +
         QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(app.data()),
                                        static_cast<qsizetype>(app.size()))
                                 .toHex());
}

bool IsRead(const QString& entry) {
  return entry.startsWith(QStringLiteral("GetPara ")) ||
         entry.startsWith(QStringLiteral("GetParaName ")) ||
         entry.startsWith(QStringLiteral("GetCpSerial ")) || entry == QLatin1String("detect");
}

// The application payloads of a stretch of reports from its first write on: what comes before
// is the bring-up of the program that sent them (the link, identification, the reads of the
// device's names and parameters), which a qz3ctl of its own does for every command and the
// panel once when it starts.
QStringList CommandPart(const QStringList& lines) {
  QStringList entries;
  for (const QString& line : lines) {
    if (const auto entry = Decode(line)) entries << *entry;
  }
  const auto first_write = std::find_if_not(entries.begin(), entries.end(), IsRead);
  return QStringList(first_write, entries.end());
}

// The command sequence of both runs: fields of each record, quick presets, a pad, the mix and
// charge switches, a try-listen, a preset, and a last plain write after which nothing of the
// others is still on its way.
const std::vector<QStringList>& Commands() {
  static const std::vector<QStringList> commands = {
      {"set", "micVol=5", "rebvol=3", "eqGain[2]=30"},
      {"quick-preset", "select", "2"},
      {"pad", "set", "1", "20"},
      {"mix", "on"},
      {"mix", "off"},
      {"charge", "on"},
      {"try-listen", "7"},
      {"set", "texiaoVol=3", "dodgeSwitch=1"},
      {"preset", "apply", QString::fromUtf8("唱歌1")},
      {"quick-preset", "select", "4"},
      {"set", "monitorVol=4"},
  };
  return commands;
}

}  // namespace

class PanelE2ETest : public QObject {
  Q_OBJECT

  QTemporaryDir scratch_;
  QProcess daemon_;
  QString bus_address_;

  // A folder of its own for each device, named where the programs look for devices.
  void UseBusDir(const QTemporaryDir& dir) {
    qputenv("QZ3_VHID_DIR", QFile::encodeName(dir.path()));
  }

 private slots:
  void initTestCase() {
    qDBusRegisterMetaType<FieldMap>();
    QVERIFY(scratch_.isValid());
    const QDir root(scratch_.path());
    for (const char* sub : {"run", "home", "config"})
      QVERIFY(root.mkpath(QString::fromLatin1(sub)));
    // The panel's locks, instance socket, presets and settings stay in this test's folder.
    qputenv("QZ3_RUNTIME_DIR", QFile::encodeName(root.filePath(QStringLiteral("run"))));
    qputenv("QZ3_PANEL_HOME", QFile::encodeName(root.filePath(QStringLiteral("home"))));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(root.filePath(QStringLiteral("config"))));
    qunsetenv("QZ3_UPDATE_URL");
    // A private session bus, ended with this program.
    daemon_.start(QStringLiteral("dbus-daemon"),
                  {QStringLiteral("--session"), QStringLiteral("--nofork"),
                   QStringLiteral("--print-address=1")});
    QVERIFY2(daemon_.waitForStarted(10000), "dbus-daemon is needed (scripts/install-deps.sh)");
    QVERIFY(daemon_.waitForReadyRead(10000));
    bus_address_ = QString::fromLatin1(daemon_.readLine().trimmed());
    QVERIFY(!bus_address_.isEmpty());
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus_address_.toLatin1());
    QVERIFY(QDBusConnection::sessionBus().isConnected());
  }

  void cleanupTestCase() { End(daemon_); }

  // One client switches quick presets at random while another sets volumes and reads each back
  // after the device's next parameter report, the device reporting its parameters every 40 ms
  // as it does while its own controls are used. Every write the panel answered as done must be
  // what the device holds from the answer until the same field is written again.
  void raceLosesNoAcknowledgedWrite() {
    const int seconds = qEnvironmentVariableIsSet("QZ3_RACE_SECONDS")
                            ? qEnvironmentVariableIntValue("QZ3_RACE_SECONDS")
                            : 60;
    QVERIFY2(seconds > 0, "QZ3_RACE_SECONDS wants a number of seconds above 0");
    QTemporaryDir dir;
    UseBusDir(dir);
    const QString state_log = QDir(dir.path()).filePath(QStringLiteral("state.log"));
    Sim sim(dir.path(),
            {QStringLiteral("--latency"), QStringLiteral("3"), QStringLiteral("--params"),
             QStringLiteral("40"), QStringLiteral("--state-log"), state_log});
    QVERIFY(sim.WaitReady());
    Panel panel;
    QVERIFY(panel.WaitConnected());

    ReportCounter reports;
    QVERIFY(QDBusConnection::sessionBus().connect(
        kService, kPath, kInterface, QStringLiteral("ParametersChanged"), &reports, SLOT(Count())));
    // The signal is subscribed once one has come.
    const uint64_t before = reports.count();
    QVERIFY(QTest::qWaitFor([&] { return reports.count() > before; }, kStartMs));

    const Clock::time_point end = Clock::now() + std::chrono::seconds(seconds);
    std::atomic<int> running{2};
    ClientResult switcher;
    ClientResult writer;
    std::thread switching([&] {
      switcher = Switch(bus_address_, end, 1);
      --running;
    });
    std::thread writing([&] {
      writer = WriteVolumes(bus_address_, end, 2, reports);
      --running;
    });
    const bool ended = QTest::qWaitFor([&] { return running == 0; }, (seconds + 120) * 1000);
    if (!ended) qWarning("the clients did not end within two minutes after the race");
    switching.join();
    writing.join();
    QVERIFY(ended);

    // Two more parameter reports: whatever the panel still had on its way has reached the
    // device, and the device has said what it holds.
    const uint64_t settled = reports.count();
    QVERIFY(QTest::qWaitFor([&] { return reports.count() > settled + 1; }, kStartMs));
    const Clock::time_point finish = Clock::now();
    std::vector<Write> writes = writer.writes;
    for (Write& w : writes) w.until = std::min(w.until, finish);
    panel.Stop();
    sim.Stop();

    const std::vector<Held> held = ReadStateLog(state_log);
    QVERIFY2(!held.empty(), "the simulator wrote no state");
    const Verdict verdict = Judge(writes, held);
    const int switches = switcher.calls - int(switcher.failures.size());
    qInfo(
        "race of %d s: %zu writes answered as done, %d quick preset switches; %d lost, %d undone "
        "for a while, %d answered before the device held them; %d read back differently, "
        "%d without a parameter report within %lld s; failed calls: %lld writes, %lld switches",
        seconds, writes.size(), switches, verdict.lost, verdict.undone_meanwhile,
        verdict.answered_early, writer.read_back_differs, writer.no_report_seen,
        qlonglong(kReportWait.count()), qlonglong(writer.calls - static_cast<int>(writes.size())),
        qlonglong(switcher.failures.size()));
    for (const QString& line : verdict.examples + writer.failures + switcher.failures) {
      qInfo("  %s", qPrintable(line));
    }
    // The race took place: both clients got through with many calls.
    QVERIFY(writes.size() >= 10);
    QVERIFY(switches >= 10);
    QCOMPARE(verdict.lost, 0);
    QCOMPARE(verdict.undone_meanwhile, 0);
    QCOMPARE(verdict.answered_early, 0);
    QCOMPARE(writer.read_back_differs, 0);
    QCOMPARE(writer.no_report_seen, 0);
    QVERIFY2(writer.failures.isEmpty() && switcher.failures.isEmpty(),
             "calls failed on a healthy device");
  }

  // The same qz3ctl commands once with --direct, each its own program on the device, and once
  // through a running panel, each on a fresh simulator of the same state: the device receives
  // the same application payloads in the same order. The link's own packets and each program's
  // bring-up are left out (see CommandPart).
  void sameBytesDirectAndThroughThePanel() {
    QStringList direct;
    QStringList direct_by_command;
    {
      QTemporaryDir dir;
      UseBusDir(dir);
      const QString record = QDir(dir.path()).filePath(QStringLiteral("record"));
      Sim sim(dir.path(), {QStringLiteral("--record"), record});
      QVERIFY(sim.WaitReady());
      for (const QStringList& command : Commands()) {
        const CtlResult r = Ctl(QStringList{QStringLiteral("--direct")} + command);
        QVERIFY2(r.status == 0, qPrintable(command.join(QLatin1Char(' ')) + QStringLiteral(": ") +
                                           QString::number(r.status) + QLatin1Char(' ') + r.err));
      }
      sim.Stop();
      // Each program starts with the detect sequence.
      QList<QStringList> programs;
      for (const QString& line : Lines(record)) {
        if (Decode(line) == QStringLiteral("detect")) programs.append(QStringList());
        if (!programs.isEmpty()) programs.last() << line;
      }
      QCOMPARE(programs.size(), qsizetype(Commands().size()));
      for (size_t i = 0; i < Commands().size(); ++i) {
        const QStringList part = CommandPart(programs[qsizetype(i)]);
        direct << part;
        direct_by_command << QStringLiteral("%1:").arg(Commands()[i].join(QLatin1Char(' ')));
        for (const QString& e : part) direct_by_command << QStringLiteral("  ") + e;
      }
    }

    QStringList through_panel;
    QStringList panel_by_command;
    {
      QTemporaryDir dir;
      UseBusDir(dir);
      const QString record = QDir(dir.path()).filePath(QStringLiteral("record"));
      Sim sim(dir.path(), {QStringLiteral("--record"), record});
      QVERIFY(sim.WaitReady());
      Panel panel;
      QVERIFY(panel.WaitConnected());
      std::vector<qsizetype> marks;
      for (const QStringList& command : Commands()) {
        marks.push_back(Lines(record).size());
        const CtlResult r = Ctl(command);
        QVERIFY2(r.status == 0, qPrintable(command.join(QLatin1Char(' ')) + QStringLiteral(": ") +
                                           QString::number(r.status) + QLatin1Char(' ') + r.err));
      }
      panel.Stop();
      sim.Stop();
      const QStringList lines = Lines(record);
      through_panel = CommandPart(lines.mid(marks.front()));
      // By command, as far as the moment qz3ctl ended tells: something the panel sends after it
      // answered falls into the next command's part.
      for (size_t i = 0; i < marks.size(); ++i) {
        const qsizetype to = i + 1 < marks.size() ? marks[i + 1] : lines.size();
        panel_by_command << QStringLiteral("%1:").arg(Commands()[i].join(QLatin1Char(' ')));
        for (const QString& line : lines.mid(marks[i], to - marks[i])) {
          if (const auto e = Decode(line)) panel_by_command << QStringLiteral("  ") + *e;
        }
      }
    }

    if (through_panel != direct) {
      qInfo("direct:\n%s", qPrintable(direct_by_command.join(QLatin1Char('\n'))));
      qInfo("through the panel:\n%s", qPrintable(panel_by_command.join(QLatin1Char('\n'))));
    }
    QVERIFY(!direct.isEmpty());
    QCOMPARE(through_panel, direct);
  }
};

}  // namespace qz3::e2e

QTEST_GUILESS_MAIN(qz3::e2e::PanelE2ETest)
#include "panel_e2e_test.moc"
