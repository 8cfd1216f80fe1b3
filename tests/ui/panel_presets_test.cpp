// The effect list (保存, 删除, 使用), the quick preset buttons and the host-effect pads, with a
// simulated Orbel over the virtual bus and para.bin in a private folder.
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "presets/builtin_presets.h"
#include "presets/preset_file.h"
#include "presets/preset_store.h"
#include "text/gbk.h"
#include "ui/dialog_template.h"
#include "ui_test_support.h"

namespace qz3::uitest {
namespace {

namespace set = protocol::setting;
namespace tex = protocol::texiao;
using presets::PresetEntry;
using LabelTexts = std::vector<std::pair<int, QString>>;

using ctl::kCancel;         // 取消
using ctl::kOk;             // 确定 / 替换
// The answer column's third value: replaceStoresAPresetInTheDevice compares the answer with kEnter
// to press Return in the list's field instead of clicking a dialog button by id.
constexpr int kEnter = -1;  // the Enter key in the dialog's list field

// A valid Setting record, unlike the device's first values and the built-in presets.
constexpr protocol::SettingRecord kUserSettings = {3, 4, 2,  6,  7,  8,  1,  11, 5,
                                                   9, 1, 20, 21, 22, 23, 25, 26, 27};

// Wraps UTF-8 source literals, such as the Chinese captions and messages, as QString so they
// compare with the panel's texts.
QString U(const char* utf8) {
  return QString::fromUtf8(utf8);
}

std::string Gbk(const QString& text) {
  // Converts a name to the GBK bytes the preset tables and para.bin hold, calling value() on the
  // conversion result, so every name passed here must be representable in GBK.
  return text::Utf8ToGbk(text.toStdString()).value();
}

// Builds one para.bin record; without a second argument every entry carries kUserSettings, so
// tests that only care about names still store a valid record.
PresetEntry Entry(const QString& name, const protocol::SettingRecord& settings = kUserSettings) {
  return presets::MakePresetEntry(settings, Gbk(name));
}

// para.bin sits in the private PanelHome folder that init() makes fresh for each test row.
QString ParaPath(const PanelHome& home) {
  return home.file(QStringLiteral("para.bin"));
}

// Truncate replaces any earlier file. A QVERIFY or QCOMPARE failing here records the failure and
// returns from this helper only, so the caller keeps running.
void WriteBytes(const QString& path, const std::vector<uint8_t>& bytes) {
  QFile f(path);
  QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  QCOMPARE(f.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size())),
           qint64(bytes.size()));
}

// Encodes the entries with the same encoder the panel's file format uses, so the file is exactly
// what the panel reads at start-up.
void WriteParaFile(const PanelHome& home, const std::vector<PresetEntry>& entries) {
  WriteBytes(ParaPath(home), presets::EncodeParaFile(entries));
}

// One record per name, in the order given, which becomes the order of the list items from index 73
// on.
void WriteUsers(const PanelHome& home, const QStringList& names) {
  std::vector<PresetEntry> entries;
  for (const QString& n : names) entries.push_back(Entry(n));
  WriteParaFile(home, entries);
}

// The names para.bin holds, in order; empty when there is no file.
QStringList FileNames(const PanelHome& home) {
  // Reads the file back as the panel would, so a test sees what a later start of the panel would
  // load.
  const auto contents = presets::ReadParaFile(ParaPath(home).toStdString());
  QStringList names;
  for (const PresetEntry& e : contents.entries) {
    // Decodes the stored GBK name bytes to UTF-8 so they compare with QString names.
    names << QString::fromStdString(text::GbkToUtf8(e.NameBytes()));
  }
  return names;
}

// qobject_cast yields null if the control with this id is not a QComboBox.
QComboBox* EffectList(const Panel& panel) {
  return qobject_cast<QComboBox*>(panel.control(ctl::kEffectList));
}

// The user picks item `index` of the effect list.
void Choose(Panel& panel, int index) {
  // setCurrentIndex alone never emits QComboBox::activated, which Qt reserves for user
  // interaction, so the signal is emitted by hand to reach the panel's handlers as a real pick
  // does.
  QComboBox* list = EffectList(panel);
  list->setCurrentIndex(index);
  emit list->activated(index);
}

// Types `text` one character at a time, as key presses carrying the character.
void Type(QWidget* widget, const QString& text) {
  for (const QChar c : text) {
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
    QCoreApplication::sendEvent(widget, &press);
    QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
    QCoreApplication::sendEvent(widget, &release);
  }
}

void Click(const QDialog& dialog, int id) {
  // Dialog buttons are found by the object name ControlName gives to the id; a missing button
  // fails the test here.
  auto* button = dialog.findChild<QPushButton*>(ui::ControlName(id));
  QVERIFY(button);
  button->click();
}

QString ListText(const Panel& panel, int index) {
  return EffectList(panel)->itemText(index);
}

// Row `row` of the built-in table, decoded from GBK, for comparing with list or caption text.
QString BuiltinName(size_t row) {
  return QString::fromStdString(text::GbkToUtf8(presets::BuiltinPresets()[row].NameBytes()));
}

// Plugs a simulated device with `config` into the bus, opens the panel on the bus and waits for
// its parameters; false if either the plug or the wait fails.
bool Connect(SimBus& bus, Panel& panel, sim::SimConfig config = {}) {
  if (!bus.Plug(std::move(config))) return false;
  panel.Open(bus.uri());
  return panel.WaitParams();
}

// The debug trace written from now on.
struct TraceMark {
  // Declared before `from` on purpose: members initialise in declaration order, so `from` can read
  // the trace through `panel`.
  const Panel& panel;
  // Trace length when the mark is made; since() returns only what was appended after that.
  size_t from = panel.trace.text().size();
  std::string since() const { return panel.trace.text().substr(from); }
};

}  // namespace
}  // namespace qz3::uitest

// Q_DECLARE_METATYPE must stand outside any namespace, which is why both namespaces are closed and
// reopened around it; QTest data columns of these types need it.
Q_DECLARE_METATYPE(qz3::protocol::SettingRecord)
Q_DECLARE_METATYPE(qz3::uitest::LabelTexts)

namespace qz3::uitest {

// QtTest runs each private slot as a test, calling init before and cleanup after every slot and
// every data row.
class PanelPresetsTest : public QObject {
  Q_OBJECT

  std::unique_ptr<PanelHome> home_;

 private slots:
  // A fresh PanelHome per row, so para.bin written by one row never reaches another.
  void init() { home_ = std::make_unique<PanelHome>(); }
  // Destroying the home after each row removes its folder and any para.bin.
  void cleanup() { home_.reset(); }

  // --- the effect list ---

  void effectListMirrorsTheTable() {
    // Three records, the middle one damaged: the good ones follow the built-in presets in
    // file order, never sorted (a sorted list would put the Latin name first).
    std::vector<uint8_t> bytes =
        presets::EncodeParaFile(std::vector{Entry("Zed"), Entry("坏的"), Entry(U("一二三四五"))});
    // Flips every bit of byte 99 in the second record (offset kParaRecordSize + 99), so only "坏的"
    // fails to load while the records around it stay intact.
    bytes[presets::kParaRecordSize + 99] ^= 0xFF;
    WriteBytes(ParaPath(*home_), bytes);
    // With no device plugged, the list still fills from the built-ins and para.bin.
    SimBus bus;  // no device
    Panel panel;
    panel.Open(bus.uri());

    QComboBox* list = EffectList(panel);
    // 73 built-ins at indexes 0 to 72, plus the two intact records "Zed" and "一二三四五"; the damaged
    // one is dropped.
    QCOMPARE(list->count(), 75);
    QCOMPARE(list->currentIndex(), 0);
    QCOMPARE(list->currentText(), U("变声1-1"));
    QCOMPARE(ListText(panel, 10), U("唱歌1"));
    // Index 72 is the last built-in, right before the first user preset.
    QCOMPARE(ListText(panel, 72), BuiltinName(72));
    QCOMPARE(ListText(panel, 73), QStringLiteral("Zed"));
    QCOMPARE(ListText(panel, 74), U("一二三四五"));
    // The table keeps the names as GBK; only the list shows them as text.
    const auto& table = panel.window->preset_table();
    // The table behind the list holds the same 75 entries in the same order.
    QCOMPARE(table.count(), size_t{75});
    QCOMPARE(std::string(table.entries()[74].NameBytes()), Gbk(U("一二三四五")));
    QCOMPARE(table.entries()[73].settings, kUserSettings);
    // Nothing is written at start-up: the damaged record is still in the file.
    QFile f(ParaPath(*home_));
    QVERIFY(f.open(QIODevice::ReadOnly));
    // The file still has the size written above, so it was not rewritten without the damaged
    // record.
    QCOMPARE(f.size(), qint64(300));
  }

  // Each row writes `users`, picks list index `selected` (73 is the first user preset), answers
  // the confirm box with `confirm`, then checks selection, 删除 and the file.
  void deleteSelectsByTheEdgeRules_data() {
    QTest::addColumn<QStringList>("users");
    QTest::addColumn<int>("selected");
    QTest::addColumn<bool>("confirm");
    QTest::addColumn<int>("selectionAfter");
    QTest::addColumn<bool>("deleteEnabledAfter");
    QTest::addColumn<QStringList>("fileAfter");  // empty: no para.bin

    // Deleting B at 74 moves the selection to A at 73, now the last item, yet 删除 ends disabled
    // until A is chosen again below.
    QTest::newRow("last of two") << QStringList{"A", "B"} << 74 << true << 73 << false
                                 << QStringList{"A"};
    // Deleting the first user preset moves the next one up into 73, which stays selected with 删除
    // enabled; the Chinese name checks the prompt text.
    QTest::newRow("first of three")
        << QStringList{U("人声"), "B", "C"} << 73 << true << 73 << true << QStringList{"B", "C"};
    // With no user preset left the selection falls back to 72, the last built-in, and para.bin is
    // removed rather than left empty.
    QTest::newRow("the only one") << QStringList{"A"} << 73 << true << 72 << false << QStringList{};
    // Declining the confirm box changes nothing: list, selection, 删除 and file stay as they were.
    QTest::newRow("cancelled") << QStringList{"A", "B"} << 74 << false << 74 << true
                               << QStringList{"A", "B"};
  }

  void deleteSelectsByTheEdgeRules() {
    QFETCH(QStringList, users);
    QFETCH(int, selected);
    QFETCH(bool, confirm);
    QFETCH(int, selectionAfter);
    QFETCH(bool, deleteEnabledAfter);
    QFETCH(QStringList, fileAfter);
    WriteUsers(*home_, users);
    SimBus bus;
    Panel panel;
    QVERIFY(Connect(bus, panel));
    // The answer the test prompter gives to the next confirm box.
    panel.prompter.confirm_answer = confirm;

    // Item 0 is selected after connecting, so 删除 starts disabled; a user preset enables it.
    QVERIFY(!panel.enabled(ctl::kDeletePreset));
    Choose(panel, selected);
    QVERIFY(panel.enabled(ctl::kDeletePreset));
    // Marked just before 删除 so only the deletion's trace is inspected.
    const TraceMark mark{panel};
    panel.button(ctl::kDeletePreset)->click();

    // Exactly one confirm box is shown, whether it is accepted or declined.
    QCOMPARE(panel.prompter.confirms.size(), size_t{1});
    QCOMPARE(panel.prompter.confirms[0].title, U("提示"));
    QCOMPARE(panel.prompter.confirms[0].text,
             U("是否需要删除常用参数： ") + users[selected - 73] + U(" ？"));
    // The deletion's trace starts with the selected index and a newline, for example "74\n".
    QVERIFY(QString::fromStdString(mark.since()).startsWith(QString("%1\n").arg(selected)));

    QCOMPARE(EffectList(panel)->count(), 73 + int(fileAfter.size()));
    QCOMPARE(EffectList(panel)->currentIndex(), selectionAfter);
    // The field shows the newly selected item, not the deleted item's text.
    QCOMPARE(EffectList(panel)->currentText(), ListText(panel, selectionAfter));
    QCOMPARE(panel.enabled(ctl::kDeletePreset), deleteEnabledAfter);
    QStringList listed;
    for (int i = 73; i < EffectList(panel)->count(); ++i) listed << ListText(panel, i);
    QCOMPARE(listed, fileAfter);
    QCOMPARE(panel.window->preset_table().count(), size_t(73 + fileAfter.size()));

    // The file exists only while user presets remain; deleting the last one removes it.
    QCOMPARE(QFile::exists(ParaPath(*home_)), !fileAfter.isEmpty());
    QCOMPARE(FileNames(*home_), fileAfter);
    // For "last of two" this is "total(74)\n"; it appears only when the deletion was confirmed.
    const std::string total = "total(" + std::to_string(73 + fileAfter.size()) + ")\n";
    QCOMPARE(mark.since().find(total) != std::string::npos, confirm);

    // Choosing a user preset again enables 删除.
    if (!deleteEnabledAfter && selectionAfter >= 73) {
      Choose(panel, selectionAfter);
      QVERIFY(panel.enabled(ctl::kDeletePreset));
    }
    // No row shows an information box, including the cancelled one.
    QCOMPARE(panel.prompter.informs.size(), size_t{0});
  }

  void listWithoutSelectionDoesNothing() {
    WriteUsers(*home_, {"A", "B"});
    SimBus bus;
    Panel panel;
    QVERIFY(Connect(bus, panel));
    // Selects "B" so there is a selection before typing.
    Choose(panel, 74);
    // Typing into the list's field leaves it without a current selection.
    Type(EffectList(panel)->lineEdit(), QStringLiteral("x"));
    // The field text was not selected, so the typed "x" is appended to "B" rather than replacing
    // it.
    QCOMPARE(EffectList(panel)->currentText(), QStringLiteral("Bx"));
    const TraceMark mark{panel};

    // With no current item, 删除 asks nothing and removes nothing.
    panel.button(ctl::kDeletePreset)->click();
    QVERIFY(panel.prompter.confirms.empty());
    QCOMPARE(EffectList(panel)->count(), 75);
    QCOMPARE(FileNames(*home_), (QStringList{"A", "B"}));
    // The trace reports index -1 for the missing selection.
    QVERIFY(mark.since().starts_with("-1\n"));

    // 使用 without a selection reports 参数错误！ instead of sending.
    panel.button(ctl::kApplyPreset)->click();
    QCOMPARE(panel.prompter.informs.size(), size_t{1});
    QCOMPARE(panel.prompter.informs[0].title, U("提示"));
    QCOMPARE(panel.prompter.informs[0].text, U("参数错误！"));
    // Running queued events and then the barrier makes sure any send would have reached the bus
    // before it is counted.
    QCoreApplication::processEvents();
    QVERIFY(Barrier(panel, bus));
    QCOMPARE(bus.Count(kOpSetPara), 0);
  }

  // Each row types `typed` into the name dialog, clicks `button`, and checks what the field held,
  // any error box and the names in para.bin.
  void saveAddsAUserPreset_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("button");
    QTest::addColumn<QString>("field");      // what the name field holds
    QTest::addColumn<QString>("message");    // the error box, if any
    QTest::addColumn<QStringList>("users");  // the user presets afterwards

    const QString none;
    // The error text for a name outside the allowed length, shown here only for the empty name.
    const QString rule = U("参数名称必须大于0个字符小于10个字符");
    // The field takes at most 10 GBK bytes: five Chinese characters at 2 bytes each fill it
    // exactly.
    QTest::newRow("five Chinese characters")
        << U("一二三四五") << kOk << U("一二三四五") << none << QStringList{"Old", U("一二三四五")};
    QTest::newRow("a sixth character cannot be typed")
        << U("一二三四五六") << kOk << U("一二三四五") << none
        << QStringList{"Old", U("一二三四五")};
    // Ten ASCII letters are 10 bytes, so the eleventh key press is rejected.
    QTest::newRow("an eleventh letter cannot be typed")
        << "abcdefghijk" << kOk << "abcdefghij" << none << QStringList{"Old", "abcdefghij"};
    // 一二三四 is 8 bytes and a makes 9; 五 would need 2 more (11) and is rejected, and b fits as the
    // 10th byte, giving 一二三四ab.
    QTest::newRow("two bytes do not fit after nine") << U("一二三四a五b") << kOk << U("一二三四ab")
                                                     << none << QStringList{"Old", U("一二三四ab")};
    // Duplicate names are allowed: a second "Old" is appended after the first.
    QTest::newRow("a name that exists already")
        << "Old" << kOk << "Old" << none << QStringList{"Old", "Old"};
    // OK with an empty name shows the error box and adds nothing.
    QTest::newRow("empty") << QString() << kOk << QString() << rule << QStringList{"Old"};
    QTest::newRow("cancelled") << "abc" << kCancel << "abc" << none << QStringList{"Old"};
  }

  void saveAddsAUserPreset() {
    QFETCH(QString, typed);
    QFETCH(int, button);
    QFETCH(QString, field);
    QFETCH(QString, message);
    QFETCH(QStringList, users);
    // One existing user preset, "Old", at list index 73.
    WriteUsers(*home_, {"Old"});
    SimBus bus;
    Panel panel;
    QVERIFY(Connect(bus, panel));
    // The controls show something other than the device's first values: band 500 at -6.
    panel.slider(ctl::kEqGain2)->setValue(30);
    // Lets any queued handling of the slider change run before 保存 reads the controls.
    QCoreApplication::processEvents();
    protocol::SettingRecord expected = sim::SimConfig{}.setting;
    expected[set::eqGain + 2] = 18;
    // A user preset is selected; saving leaves it so.
    Choose(panel, 73);

    QString opened;
    // Runs while the name dialog is open: records what it opened with, types, checks the field,
    // then clicks the row's button.
    panel.prompter.on_name_input = [&](ui::NameInput& d) {
      // "|输入名字" below means the field opens empty, with 输入名字 as its title.
      opened = d.nameField()->text() + "|" + d.windowTitle();
      Type(d.nameField(), typed);
      QCOMPARE(d.nameField()->text(), field);
      Click(d, button);
    };
    panel.button(ctl::kSavePreset)->click();

    QCOMPARE(opened, U("|输入名字"));
    if (message.isEmpty()) {
      QVERIFY(panel.prompter.informs.empty());
    } else {
      QCOMPARE(panel.prompter.informs.size(), size_t{1});
      QCOMPARE(panel.prompter.informs[0].title, U("错误"));
      QCOMPARE(panel.prompter.informs[0].text, message);
    }
    QCOMPARE(EffectList(panel)->count(), 73 + int(users.size()));
    // The newest user preset is the last item: with two users that is index 74.
    QCOMPARE(ListText(panel, 72 + int(users.size())), users.back());
    QCOMPARE(EffectList(panel)->currentIndex(), 73);
    QVERIFY(panel.enabled(ctl::kDeletePreset));
    QCOMPARE(FileNames(*home_), users);
    // Only rows that added a preset check the new entry's record and GBK name.
    if (users.size() == 2) {
      const PresetEntry& added = panel.window->preset_table().entries()[74];
      QCOMPARE(added.settings, expected);
      QCOMPARE(std::string(added.NameBytes()), Gbk(users[1]));
    }
  }

  void saveIntoAFullTableAsksNothing() {
    std::vector<PresetEntry> entries;
    // kMaxUserPresets entries fill the table; 73 built-ins plus these make the 200 items checked
    // below, so 127 are user presets.
    for (size_t i = 0; i < presets::kMaxUserPresets; ++i) {
      entries.push_back(Entry(QStringLiteral("P%1").arg(i)));
    }
    WriteParaFile(*home_, entries);
    SimBus bus;
    Panel panel;
    QVERIFY(Connect(bus, panel));
    QCOMPARE(EffectList(panel)->count(), 200);
    panel.button(ctl::kSavePreset)->click();
    // A full table reports at once and never opens the name dialog.
    QVERIFY(panel.prompter.dialogs.empty());
    QCOMPARE(panel.prompter.informs.size(), size_t{1});
    QCOMPARE(panel.prompter.informs[0].title, U("提示"));
    // kTableFullText holds UTF-8 text, so it is decoded with its explicit size.
    QCOMPARE(panel.prompter.informs[0].text,
             QString::fromUtf8(presets::kTableFullText.data(),
                               qsizetype(presets::kTableFullText.size())));
    QCOMPARE(EffectList(panel)->count(), 200);
    QCOMPARE(FileNames(*home_).size(), qsizetype(127));
  }

  void failedWriteKeepsTheNewItem() {
    // The panel's folder cannot be made: a file stands where it should be.
    const QString blocker = home_->file(QStringLiteral("blocker"));
    // A regular file named "blocker" makes the panel folder beneath it impossible to create, so
    // writing para.bin fails.
    WriteBytes(blocker, {1});
    qputenv("QZ3_PANEL_HOME", (blocker + "/panel").toLocal8Bit());
    SimBus bus;
    Panel panel;
    QVERIFY(Connect(bus, panel));
    panel.prompter.on_name_input = [](ui::NameInput& d) {
      Type(d.nameField(), QStringLiteral("Mine"));
      Click(d, kOk);
    };
    panel.button(ctl::kSavePreset)->click();
    QCOMPARE(panel.prompter.informs.size(), size_t{1});
    // The failure box has an English title over a Chinese text.
    QCOMPARE(panel.prompter.informs[0].title, QStringLiteral("Error"));
    QCOMPARE(panel.prompter.informs[0].text, U("写失败！！"));
    // The new item stays in the list at 73 even though it was never written.
    QCOMPARE(EffectList(panel)->count(), 74);
    QCOMPARE(ListText(panel, 73), QStringLiteral("Mine"));
  }

  // Each row picks an item, clicks 使用, and checks how many SetPara the bus saw, the device's
  // Setting afterwards and some labels.
  void applySendsThePreset_data() {
    QTest::addColumn<int>("selected");
    QTest::addColumn<int>("sends");
    QTest::addColumn<protocol::SettingRecord>("sent");
    QTest::addColumn<LabelTexts>("labels");

    // Built-in row 10 sends its own settings; the labels show values from that record.
    QTest::newRow("built-in 唱歌1") << 10 << 1 << presets::BuiltinPresets()[10].settings
                                    << LabelTexts{{ctl::kReverbVolumeLabel, "13"},
                                                  {ctl::kReverbDelayLabel, "10"},
                                                  {ctl::kToneCentLabel, "20"},
                                                  {ctl::kEqGain0Label, "13"},
                                                  {ctl::kEqGain6Label, "0"}};
    // The first user preset, "Mine", sends kUserSettings and its labels show those values.
    QTest::newRow("user preset") << 73 << 1 << kUserSettings
                                 << LabelTexts{{ctl::kReverbVolumeLabel, "3"},
                                               {ctl::kReverbWetLabel, "4"},
                                               {ctl::kEqGain0Label, "-4"}};
    // A record from para.bin that the device would refuse is neither sent nor reported.
    QTest::newRow("invalid settings") << 74 << 0 << sim::SimConfig{}.setting << LabelTexts{};
  }

  void applySendsThePreset() {
    QFETCH(int, selected);
    QFETCH(int, sends);
    QFETCH(protocol::SettingRecord, sent);
    QFETCH(LabelTexts, labels);
    protocol::SettingRecord invalid = kUserSettings;
    // Setting the type field to 9 makes this record one the device would refuse.
    invalid[set::type] = 9;
    // "Mine" becomes list index 73 and "Bad" 74.
    WriteParaFile(*home_, {Entry("Mine"), Entry("Bad", invalid)});
    SimBus bus;
    Panel panel;
    QVERIFY(Connect(bus, panel));
    const TraceMark mark{panel};

    Choose(panel, selected);
    panel.button(ctl::kApplyPreset)->click();
    // The labels are checked right after the click, before any queued event runs, so they change
    // at once.
    for (const auto& [id, text] : labels) QCOMPARE(panel.text(id), text);
    // The refresh after showing the record finds the copies equal and sends nothing more.
    QCoreApplication::processEvents();
    QVERIFY(Barrier(panel, bus));
    QCOMPARE(bus.Count(kOpSetPara), sends);
    QCOMPARE(bus.setting(), sent);
    // The trace names mfiSetPara only for rows that sent a record.
    QCOMPARE(mark.since().find("mfiSetPara\n") != std::string::npos, sends == 1);
    // Showing the record never reads the controls back into a Setting.
    QVERIFY(mark.since().find("ControlToSetting\n") == std::string::npos);
    QVERIFY(panel.prompter.informs.empty());
  }

  // --- the quick preset buttons ---

  void leftClickSelectsTheQuickPreset() {
    SimBus bus;
    Panel panel;
    QVERIFY(Connect(bus, panel));
    // Quick preset 0 is active: its own button sends nothing.
    panel.button(ctl::kQuickPreset0)->click();
    QVERIFY(Barrier(panel, bus));
    QCOMPARE(bus.Count(kOpSetAdvanced), 0);

    // Selecting quick preset 3 changes only effectState in the Advanced record.
    protocol::AdvancedRecord expected = bus.advanced();
    expected[protocol::advanced::effectState] = 3;
    // The second click is on the now active preset, so the two clicks send exactly one
    // SetAdvanced.
    panel.button(ctl::kQuickPreset3)->click();
    panel.button(ctl::kQuickPreset3)->click();
    QVERIFY(Barrier(panel, bus));
    QCOMPARE(bus.Count(kOpSetAdvanced), 1);
    QCOMPARE(bus.advanced(), expected);
  }

  // Each row right-clicks a quick preset, makes choices in the replace dialog and answers it;
  // `row` is the built-in expected in device slot `slot`.
  void replaceStoresAPresetInTheDevice_data() {
    QTest::addColumn<int>("button");
    QTest::addColumn<int>("slot");
    QTest::addColumn<QList<int>>("choices");  // list selections in order; -1 clears it
    QTest::addColumn<QString>("typed");       // then typed over the field; null: nothing
    QTest::addColumn<int>("answer");          // kOk, kCancel or kEnter
    QTest::addColumn<int>("row");             // the built-in preset stored; -1: nothing stored

    const QString none;
    QTest::newRow("唱歌1 into slot 2")
        << ctl::kQuickPreset2 << 2 << QList<int>{10} << none << kOk << 10;
    // No choice made: the list opens on item 0, so OK stores built-in 0.
    QTest::newRow("the first item as opened")
        << ctl::kQuickPreset0 << 0 << QList<int>{} << none << kOk << 0;
    // Clearing the selection with -1 after two picks leaves no choice, so even OK stores nothing.
    QTest::newRow("a cleared selection is no choice")
        << ctl::kQuickPreset5 << 5 << QList<int>{40, 12, -1} << none << kOk << -1;
    QTest::newRow("cancelled") << ctl::kQuickPreset1 << 1 << QList<int>{10} << none << kCancel
                               << -1;
    // Typed text that names no entry is no choice, whatever was selected before.
    QTest::newRow("typed text of no entry, Enter")
        << ctl::kQuickPreset4 << 4 << QList<int>{} << U("我的声音") << kEnter << -1;
    // "唱歌" begins 唱歌1's name but matches no entry exactly, so the earlier pick of 10 is dropped.
    QTest::newRow("typed text of no entry after a selection")
        << ctl::kQuickPreset2 << 2 << QList<int>{10} << U("唱歌") << kOk << -1;
    // An exact entry name typed over the field wins over the earlier pick of 5.
    QTest::newRow("typed name of an entry")
        << ctl::kQuickPreset3 << 3 << QList<int>{5} << BuiltinName(10) << kEnter << 10;
  }

  void replaceStoresAPresetInTheDevice() {
    QFETCH(int, button);
    QFETCH(int, slot);
    QFETCH(QList<int>, choices);
    QFETCH(QString, typed);
    QFETCH(int, answer);
    QFETCH(int, row);
    SimBus bus;
    Panel panel;
    QVERIFY(Connect(bus, panel));
    const QString before = panel.text(button);

    // -2 is neither an index nor -1, so the check below fails if the hook never ran.
    int opened_on = -2;
    bool accepted = false;
    panel.prompter.on_para_replace = [&](ui::CParaReplace& d) {
      QCOMPARE(d.windowTitle(), U("替换快捷参数"));
      // 73 entries, the built-ins; this home has no para.bin.
      QCOMPARE(d.entryCount(), size_t{73});
      QCOMPARE(d.list()->count(), 73);
      QCOMPARE(d.list()->itemText(10), U("唱歌1"));
      opened_on = d.list()->currentIndex();
      QCOMPARE(d.chosenEntry(), std::optional(presets::BuiltinPresets()[0]));
      // Applied in order, so the last index counts; -1 clears the selection.
      for (const int i : choices) d.list()->setCurrentIndex(i);
      if (!typed.isNull()) {
        // Selecting the field's text first makes the typed text replace it instead of being
        // appended.
        d.list()->lineEdit()->selectAll();
        Type(d.list()->lineEdit(), typed);
        QCOMPARE(d.list()->currentText(), typed);
      }
      if (answer == kEnter) {
        // Enter reaches the default button of a dialog on the screen, as a real one is.
        d.show();
        QTest::keyClick(d.list()->lineEdit(), Qt::Key_Return);
      } else {
        Click(d, answer);
      }
      // Enter is expected to accept the dialog just as OK does.
      accepted = d.result() == QDialog::Accepted;
    };
    // A right-button press and release on the quick preset opens the replace dialog.
    QTest::mousePress(panel.button(button), Qt::RightButton);
    QTest::mouseRelease(panel.button(button), Qt::RightButton);
    QCOMPARE(opened_on, 0);
    QCOMPARE(accepted, answer != kCancel);

    // Nothing stored: the caption keeps its old text and no SetRepPara reaches the device.
    if (row < 0) {
      QCOMPARE(panel.text(button), before);
      QVERIFY(Barrier(panel, bus));
      QCOMPARE(bus.Count(kOpSetRepPara), 0);
      return;
    }
    // The caption changes at once, before the device has answered.
    const PresetEntry& entry = presets::BuiltinPresets()[size_t(row)];
    QCOMPARE(panel.text(button), BuiltinName(size_t(row)));
    // Polls the simulated device until the slot holds the entry's name, for at most
    // kConnectTimeoutMs.
    QVERIFY(QTest::qWaitFor(
        [&] {
          return bus.Query([&](sim::SimDevice& d) {
            return d.config().preset_names[size_t(slot)] == entry.NameBytes();
          });
        },
        kConnectTimeoutMs));
    // The slot's record is the built-in's settings as well as its name.
    QCOMPARE(bus.Query([&](sim::SimDevice& d) { return d.preset_records()[size_t(slot)]; }),
             entry.settings);
    QCOMPARE(bus.Count(kOpSetRepPara), 1);
    // Nothing else changed on the device.
    QCOMPARE(bus.setting(), sim::SimConfig{}.setting);
    QCOMPARE(bus.Count(kOpSetAdvanced), 0);
  }

  // Each row right-clicks a target and checks whether the replace dialog or a context menu
  // appeared.
  void rightClicksReachNoControl_data() {
    QTest::addColumn<int>("target");  // control id; 0: the window's background
    QTest::addColumn<bool>("live");   // device controls enabled
    QTest::addColumn<bool>("dialog");
    QTest::addColumn<bool>("menu");

    QTest::newRow("enabled quick preset") << ctl::kQuickPreset4 << true << true << false;
    // Without a device the quick preset is disabled and its right click opens nothing.
    QTest::newRow("disabled quick preset") << ctl::kQuickPreset4 << false << false << false;
    QTest::newRow("slider") << ctl::kMonitorVolume << true << false << false;
    QTest::newRow("check box") << ctl::kDodgeSwitch << true << false << false;
    QTest::newRow("effect list field") << ctl::kEffectList << true << false << false;
    QTest::newRow("pad") << ctl::kPad1 << true << false << false;
    // The window's own menu (about box, and 关闭 without a tray) stays on its background.
    QTest::newRow("background") << 0 << true << false << true;
    // The status text passes the right click on to the window, which shows its menu.
    QTest::newRow("status text") << ctl::kStatus << false << false << true;
  }

  void rightClicksReachNoControl() {
    QFETCH(int, target);
    QFETCH(bool, live);
    QFETCH(bool, dialog);
    QFETCH(bool, menu);
    SimBus bus;
    Panel panel;
    // Without a device the device controls are off.
    if (live) {
      QVERIFY(Connect(bus, panel));
    } else {
      // Open without a device, so the device controls stay disabled.
      panel.Open(bus.uri());  // nothing plugged there
    }
    ui::Cr8panelDlg& w = *panel.window;
    // The window must be shown and exposed so the window-level click reaches the child under the
    // pointer.
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));

    QWidget* widget = target == 0 ? &w : panel.control(target);
    // The list's line edit covers the combo box, so the click is aimed at it.
    if (target == ctl::kEffectList) widget = EffectList(panel)->lineEdit();
    // The background is clicked at (2, 2); controls at their centre, mapped into window
    // coordinates.
    const QPoint at = target == 0 ? QPoint(2, 2) : widget->mapTo(&w, widget->rect().center());
    // For other targets this is false, so the check further down then expects the switch
    // unchecked.
    const bool checked = target == ctl::kDodgeSwitch && panel.checked(ctl::kDodgeSwitch);

    // Any popup that opens is noted and closed, whether it runs its own loop or not.
    QStringList popups;
    // A zero timer fires inside a popup's own event loop if it runs one, or else at the
    // processEvents call below, so the popup is seen and closed either way.
    QTimer::singleShot(0, [&] {
      if (auto* popup = QApplication::activePopupWidget()) {
        if (auto* m = qobject_cast<QMenu*>(popup)) {
          for (const QAction* a : m->actions()) popups << a->text();
        }
        popup->close();
      }
    });
    // Clicking the window handle at `at` lets Qt route the event to whichever widget is there, as
    // a real click does.
    QTest::mouseClick(w.windowHandle(), Qt::RightButton, {}, at);
    QCoreApplication::processEvents();

    QCOMPARE(panel.prompter.dialogs.size(), size_t(dialog ? 1 : 0));
    if (dialog) QCOMPARE(panel.prompter.dialogs[0], U("替换快捷参数"));
    QCOMPARE(!popups.isEmpty(), menu);
    // The menu's first action is the about entry.
    if (menu) QCOMPARE(popups.value(0), U("关于 qz3-panel(&A)..."));
    QCOMPARE(panel.checked(ctl::kDodgeSwitch), checked);
    // Only with a device can the bus confirm that no SetAdvanced was sent.
    if (live) {  // nothing was sent
      QVERIFY(Barrier(panel, bus));
      QCOMPARE(bus.Count(kOpSetAdvanced), 0);
    }
  }

  // --- the host-effect pads ---

  void padCaptionsFollowTheDevice() {
    sim::SimConfig config;
    // The pads' clip record the simulated device starts with.
    config.texiao = {9, 1, 34, 13, 36, 17, 2};
    SimBus bus;
    Panel panel;
    QVERIFY(Connect(bus, panel, config));
    const std::pair<int, const char*> captions[] = {
        {ctl::kPad3, "群众笑声"}, {ctl::kPad4, "抖音"},  {ctl::kPad5, "经典大笑"},
        {ctl::kPad6, "鬼火"},     {ctl::kPad1, "Duang"}, {ctl::kPad2, "非诚勿扰"},
    };
    // The captions are the names of the clips the device reports, not fixed labels.
    for (const auto& [id, caption] : captions) QCOMPARE(panel.text(id), U(caption));

    bus.Unplug();
    // After unplugging, once the status shows no card was found, every pad caption is empty.
    QZ3_TRY_COMPARE(panel.text(ctl::kStatus), U("没有找到Velmar声卡"), kConnectTimeoutMs);
    for (const auto& [id, caption] : captions) QCOMPARE(panel.text(id), QString());
  }

  // Each row opens the clip dialog of a pad, picks list indexes and answers; `clip` is the pad's
  // clip afterwards, and list index i means clip i + 1.
  void assignPadChoosesItsClip_data() {
    QTest::addColumn<int>("button");
    QTest::addColumn<int>("slot");
    QTest::addColumn<QString>("prompt");
    QTest::addColumn<QList<int>>("choices");  // -1 clears the selection
    QTest::addColumn<int>("answer");
    QTest::addColumn<int>("clip");  // the pad's clip afterwards
    QTest::addColumn<int>("sends");
    QTest::addColumn<QString>("caption");

    // The device's pads play clips 1 to 6 (slot 0 to 5).
    QTest::newRow("clip 34 for slot 2")
        << ctl::kPad5 << 2 << U("请选择 5号 按键需要替换的主持特效：") << QList<int>{33} << kOk
        << 34 << 1 << U("抖音");
    // Picks 10 then 3, i.e. clip 4, which slot 3 already holds, so OK sends nothing.
    QTest::newRow("the pad's own clip")
        << ctl::kPad6 << 3 << U("请选择 6号 按键需要替换的主持特效：") << QList<int>{10, 3} << kOk
        << 4 << 0 << U("欢呼掌声");
    // 20 then -1 keeps clip 21, the last pick, and sends it.
    QTest::newRow("a cleared selection keeps the last choice")
        << ctl::kPad1 << 4 << U("请选择 1号 按键需要替换的主持特效：") << QList<int>{20, -1} << kOk
        << 21 << 1 << U("亲吻");
    // Clearing before any pick keeps slot 1's clip 2, so nothing is sent.
    QTest::newRow("cleared at once keeps the pad's clip")
        << ctl::kPad4 << 1 << U("请选择 4号 按键需要替换的主持特效：") << QList<int>{-1} << kOk << 2
        << 0 << U("非诚勿扰");
    QTest::newRow("cancelled") << ctl::kPad2 << 5 << U("请选择 2号 按键需要替换的主持特效：")
                               << QList<int>{33} << kCancel << 6 << 0 << U("鄙视声");
  }

  void assignPadChoosesItsClip() {
    QFETCH(int, button);
    QFETCH(int, slot);
    QFETCH(QString, prompt);
    QFETCH(QList<int>, choices);
    QFETCH(int, answer);
    QFETCH(int, clip);
    QFETCH(int, sends);
    QFETCH(QString, caption);
    SimBus bus;
    Panel panel;
    QVERIFY(Connect(bus, panel));
    // The device's clip record before the dialog; only the chosen slot may change.
    protocol::TexiaoRecord expected = bus.Query([](sim::SimDevice& d) { return d.texiao(); });
    const TraceMark mark{panel};

    bool opened = false;
    panel.prompter.on_pad_clip = [&](ui::CTeXiaoEdit& d) {
      opened = true;
      QCOMPARE(d.windowTitle(), U("主持特效编辑"));
      QCOMPARE(d.prompt(), prompt);
      QCOMPARE(d.list()->count(), 36);
      QCOMPARE(d.list()->itemText(35), U("鬼火"));
      // The pad's current clip is selected.
      QCOMPARE(d.list()->currentIndex(), slot);
      for (const int i : choices) d.list()->setCurrentIndex(i);
      Click(d, answer);
    };
    panel.button(button)->click();
    QVERIFY(opened);

    QCOMPARE(panel.text(button), caption);
    // "select(N)\n" with the final clip appears only when OK was clicked, even when nothing is
    // sent.
    QCOMPARE(mark.since().find("select(" + std::to_string(clip) + ")\n") != std::string::npos,
             answer == kOk);
    QCoreApplication::processEvents();
    QVERIFY(Barrier(panel, bus));
    QCOMPARE(bus.Count(kOpSetTexiao), sends);
    // For rows that send nothing this writes the value the slot already holds, so the whole record
    // is expected unchanged.
    expected[tex::texiaoIdx + size_t(slot)] = uint8_t(clip);
    QCOMPARE(bus.Query([](sim::SimDevice& d) { return d.texiao(); }), expected);
  }

  void tryListenPlaysTheHighlightedClip() {
    SimBus bus;
    Panel panel;
    QVERIFY(Connect(bus, panel));
    const int before = bus.Count(kOpTryListen);
    // The clip number the simulated device last got a 试听 request for.
    auto last = [&] { return bus.Query([](sim::SimDevice& d) { return d.last_try_listen(); }); };

    std::vector<int> heard;
    int result = -1;
    panel.prompter.on_pad_clip = [&](ui::CTeXiaoEdit& d) {
      // Items 0 and 35 are clips 1 and 36; a timeout breaks out, so `heard` then misses the clip
      // and the check below fails.
      for (const int item : {0, 35}) {
        d.list()->setCurrentIndex(item);
        Click(d, ctl::texiao_edit::kTryListen);
        if (!QTest::qWaitFor([&] { return last() == item + 1; }, kConnectTimeoutMs)) break;
        heard.push_back(last());
      }
      // Typing leaves the list without a selection: 试听 asks for nothing.
      Type(d.list()->lineEdit(), QStringLiteral("x"));
      Click(d, ctl::texiao_edit::kTryListen);
      result = d.result();
      Click(d, kCancel);
    };
    panel.button(ctl::kPad3)->click();

    QCOMPARE(heard, (std::vector<int>{1, 36}));
    QCOMPARE(result, int(QDialog::Rejected));  // 试听 leaves the dialog open
    QCoreApplication::processEvents();
    QVERIFY(Barrier(panel, bus));
    // Two 试听 requests plus the one the barrier itself sends.
    QCOMPARE(bus.Count(kOpTryListen), before + 3);  // clips 1 and 36, and the barrier's
    QCOMPARE(bus.Count(kOpSetTexiao), 0);
  }

  void volumeSliderSendsEachNewPosition() {
    sim::SimConfig config;
    // The host-effect volume starts at 9.
    config.texiao[tex::texiaoVol] = 9;
    SimBus bus;
    Panel panel;
    QVERIFY(Connect(bus, panel, config));
    // Setting 7 twice changes the value only once, so 8, 7, 6 and 5 make four sends.
    for (const int p : {8, 7, 7, 6, 5}) panel.slider(ctl::kHostEffectVolume)->setValue(p);
    panel.slider(ctl::kHostEffectVolume)->repaint();
    QCoreApplication::processEvents();
    QVERIFY(Barrier(panel, bus));
    QCOMPARE(bus.Count(kOpSetTexiao), 4);
    // The device keeps the last position, 5, and the label shows it.
    QCOMPARE(int(bus.Query([](sim::SimDevice& d) { return d.texiao(); })[tex::texiaoVol]), 5);
    QCOMPARE(panel.text(ctl::kHostEffectVolumeLabel), QStringLiteral("5"));
  }
};

}  // namespace qz3::uitest

QTEST_MAIN(qz3::uitest::PanelPresetsTest)
#include "panel_presets_test.moc"
