// The window's life: start-up in the order the panel has always initialised, device arrival
// and removal, the tray, the about box and the keys the window ignores.
#include "ui/panel_window.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QSlider>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>

#include "text/control_chars.h"
#include "text/error_text.h"
#include "text/gbk.h"
#include "text/translatable.h"
#include "ui/about_dialog.h"
#include "ui/desktop_notifier.h"
#include "ui/dialog_template.h"
#include "ui/panel_icon.h"
#include "ui/panel_language.h"
#include "ui/panel_resource.h"
#include "ui/prompter.h"

namespace qz3::ui {
namespace {

constexpr const char* kNoDevice = QZ3_TR("没有找到Velmar声卡");
constexpr const char* kConnected = QZ3_TR("VelmarVantri连接");
// Why no device is usable: the status line, and the full hint in its tooltip.
constexpr const char* kNoDeviceHint = QZ3_TR("请检查声卡的USB线是否插好。");
constexpr const char* kNoUdev = QZ3_TR("没有找到Velmar声卡，udev没有运行");
constexpr const char* kNoUdevHint = QZ3_TR(
    "udev没有运行，之后插入的声卡不会被发现。请插好声卡后重新启动面板，或者启动udev"
    "（systemd-udevd）。");
constexpr const char* kNotPermitted = QZ3_TR("找到Velmar声卡，但没有权限打开");
constexpr const char* kNotPermittedHint = QZ3_TR(
    "声卡已插入，但这个用户没有权限打开它（%1）。\n"
    "面板附带的udev规则70-qz3-panel.rules让本机桌面的用户使用声卡。安装软件包后它在"
    "/usr/lib/udev/rules.d/中；从源代码运行时请这样安装：\n"
    "  sudo install -m 644 resources/70-qz3-panel.rules /etc/udev/rules.d/\n"
    "  sudo udevadm control --reload-rules && sudo udevadm trigger\n"
    "然后拔下声卡再重新插入。不在本机桌面登录的用户（例如远程登录）需要属于一个可以读写"
    "该设备的用户组。");
constexpr const char* kInUse = QZ3_TR("声卡正被%1使用（pid %2）");
constexpr const char* kInUseUnknown = QZ3_TR("声卡正被其他程序使用");
constexpr const char* kInUseHint = QZ3_TR("另一个程序正在使用声卡；它放开声卡后面板会自动连接。");
constexpr const char* kCannotOpen = QZ3_TR("Velmar声卡无法打开");
// How often the window looks whether another program has let the device go.
constexpr int kOwnerPollMs = 300;
// How long the panel update notice's check waits for the device's values (or for the first
// frame that shows them) before it starts anyway: no device, or none that answers.
constexpr int kPanelCheckWaitMs = 3000;
// How long the built window waits for a device opened before it to send its values, so that its
// first frame shows them rather than a blank panel. They come in eight round trips, some 10 ms
// with a USB device polled every millisecond; a slower device finishes on the window's loop.
constexpr std::chrono::milliseconds kDeviceStartWait{100};
constexpr const char* kAboutItem = QZ3_TR("关于 qz3-panel(&A)...");
constexpr const char* kCloseItem = QZ3_TR("关闭");
constexpr const char* kUpdatesNotConfigured = QZ3_TR("在线更新服务未配置，不检查新版本");

// The device's identification as the about box shows it.
QString FromGbk(const std::string& gbk) {
  return QString::fromStdString(text::EscapeControlCharacters(text::GbkToUtf8(gbk)));
}

QString Ui(const char* text) {
  return Shown("qz3::ui", text);
}

// The size the window opens in: the whole page where the screen's available area has room for it
// with a window frame, else as much of it as there is room for, with a scroll bar beside or
// below the part shown.
QSize OpeningSize(const QScrollArea& scroll, const QSize& page, const QSize& available) {
  const QSize room = available - QSize(kFrameReserveWidth, kFrameReserveHeight);
  const int bar_width = scroll.verticalScrollBar()->sizeHint().width();
  const int bar_height = scroll.horizontalScrollBar()->sizeHint().height();
  bool down = page.height() > room.height();
  const bool across = page.width() + (down ? bar_width : 0) > room.width();
  down = down || page.height() + (across ? bar_height : 0) > room.height();
  return QSize(std::min(room.width(), page.width() + (down ? bar_width : 0)),
               std::min(room.height(), page.height() + (across ? bar_height : 0)));
}

// The update service the window's checks ask: the one given, else the built-in one.
update::UpdateSettings UpdateSettingsOf(const PanelOptions& options) {
  return options.update_settings.value_or(update::DefaultUpdateSettings());
}

}  // namespace

Cr8panelDlg::Cr8panelDlg(PanelOptions options, QWidget* parent)
    : QDialog(parent),
      options_(std::move(options)),
      started_(std::move(options_.started)),
      session_(started_ ? started_->session()
                        : own_session_.emplace(loop_, loop_, options_.trace,
                                               UpdateSettingsOf(options_))) {
  if (options_.prompter) {
    prompter_ = options_.prompter;
  } else {
    own_prompter_ = std::make_unique<QtPrompter>();
    prompter_ = own_prompter_.get();
  }
  loop_.set_on_tick([this] { session_.OnTick(); });
  // The panel update notice writes its "dwError" lines to the debug trace as well.
  update::UpdateSettings checks = UpdateSettingsOf(options_);
  checks.http.trace = options_.trace;
  panel_check_ = std::make_unique<update::PanelCheck>(checks);

  // The dialog template: a window with a close box and no minimise box.
  setWindowTitle(Shown("qz3::ui", kPanelCaption));
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  // The template's controls lie on a page of fixed size inside a scroll area, so the window can
  // be made smaller than the page (and opens smaller where the screen has no room for it),
  // scrolling to what it does not show. The page comes in the template's 9 pt where the screen
  // has room for it, else smaller (never below 8 pt).
  const QRect available = screen()->availableGeometry();
  page_ = new QWidget;
  page_->setObjectName(QStringLiteral("page"));
  const double points = PointSizeToFit(available.size(), kPanelWidth, kPanelHeight);
  BuiltDialog built = BuildDialog(page_, PanelControls(), kPanelWidth, kPanelHeight, points);
  setFont(page_->font());
  scroll_ = new QScrollArea(this);
  scroll_->setObjectName(QStringLiteral("scroll"));
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setAlignment(Qt::AlignCenter);
  // Tab goes round the controls alone; the area scrolls to the control that takes the focus.
  scroll_->setFocusPolicy(Qt::NoFocus);
  scroll_->setWidget(page_);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(scroll_);
  resize(OpeningSize(*scroll_, page_->size(), available.size()));
  CentreInside(this, available);
  DescribeControls(built, PanelControlTexts());
  controls_ = std::move(built.controls);
  radio_groups_ = std::move(built.radio_groups);
  radio_group_of_ = std::move(built.radio_group_of);
  // The progress text lies over the progress bar, which shows through it: it takes the
  // palette's colour for text on the bar's ground, readable in a light theme and a dark one.
  label(ctl::kProgressText)->setForegroundRole(QPalette::Text);
  WireControls();
  connect(as<QPushButton>(ctl::kUpdateButton), &QPushButton::clicked, this,
          &Cr8panelDlg::OnUpdateButton);

  // The about item: where the system menu would carry it, in the tray menu and on F1.
  about_action_ = new QAction(Shown("qz3::ui", kAboutItem), this);
  connect(about_action_, &QAction::triggered, this, &Cr8panelDlg::OpenAboutBox);
  close_action_ = new QAction(Shown("qz3::ui", kCloseItem), this);
  connect(close_action_, &QAction::triggered, this, &Cr8panelDlg::EndPanel);
  auto* help = new QShortcut(QKeySequence(Qt::Key_F1), this);
  connect(help, &QShortcut::activated, this, &Cr8panelDlg::OpenAboutBox);

  // Window icon and tray icon (shown only while the window is hidden).
  setWindowIcon(PanelIcon());
  SetUpTray();
  // Escape and Enter are swallowed before any control of the window sees them (Space presses
  // the focused button).
  qApp->installEventFilter(this);

  // A session started before the window now runs on the window's loop: nothing above touched it.
  if (started_) started_->HandOver(loop_, loop_, kDeviceStartWait);
  // Device changes and what the session tells.
  session_.AddObserver(this);
  if (options_.watch_devices) {
    device_monitor_ = std::make_unique<runtime::DeviceMonitor>(
        loop_,
        [this](runtime::DeviceChange change) {
          change == runtime::DeviceChange::kArrival ? session_.HandleArrival()
                                                    : session_.HandleRemoval();
        },
        options_.trace, options_.udev_control);
  }

  SetSliderRanges();
  FillEffectList();
  // Every control shows the model's first values; the session's refresh follows.
  ShowModel(model::kChangedValues | model::kChangedEnabled | model::kChangedCaptions);

  // No package yet: "无新版本", disabled.
  ShowUpdateButton();
  as<QProgressBar>(ctl::kProgressBar)->setValue(0);
  SetProgressText(QStringLiteral("0%"));

  // Start-up connection; when no device is usable the status line says why. A session started
  // before the window has opened its device: what it told meanwhile comes now.
  if (started_) {
    // The firmware check, held while the window was built, waits for the first frame, or a
    // while where none is painted.
    check_hold_ = new QTimer(this);
    check_hold_->setSingleShot(true);
    connect(check_hold_, &QTimer::timeout, this, &Cr8panelDlg::ReleaseFirmwareCheck);
    check_hold_->start(options_.firmware_check_hold_ms);
    started_->Replay(*this);
    // A device plugged in after the start's attempt, before the monitor was watching.
    if (!session_.connected() && options_.watch_devices &&
        session_.last_open_error().kind == ErrorKind::kOpenNoDevice) {
      ConnectOrWaitForOwner();
    }
  } else {
    ConnectOrWaitForOwner();
  }
  // The panel update notice, at most once a day. Its check (libcurl, TLS and a request, on a
  // thread of its own) keeps off the start's way: it starts once the device's values are on the
  // controls, or a while after the window opened where they do not come.
  if (update::IsPanelCheckDue()) {
    auto* wait = new QTimer(this);
    wait->setSingleShot(true);
    connect(wait, &QTimer::timeout, this, &Cr8panelDlg::StartPanelCheck);
    // Values shown while the window was built are on its first frame: the check waits for it.
    connect(this, values_shown_ ? &Cr8panelDlg::firstFramePainted : &Cr8panelDlg::parametersShown,
            wait, [this, wait] {
              if (!wait->isActive()) return;
              wait->stop();
              StartPanelCheck();
            });
    wait->start(kPanelCheckWaitMs);
  }
}

Cr8panelDlg::~Cr8panelDlg() {
  // The update notice's check ends first: it is asked to stop and waited for, so none posts
  // into a window that is going.
  panel_check_.reset();
  loop_.StopTimer();
  device_monitor_.reset();
  tray_->hide();
  session_.RemoveObserver(this);
  session_.Close();
}

bool Cr8panelDlg::TrayAvailable() const {
  return options_.tray_available ? options_.tray_available()
                                 : QSystemTrayIcon::isSystemTrayAvailable();
}

void Cr8panelDlg::OnOpened() {
  if (owner_wait_) owner_wait_->stop();
  write_failure_.reset();
  SetStatus(Ui(kConnected), QString());
  // A package belongs to the connection whose check fetched it.
  ShowUpdateButton();
  UpdateTrayToolTip();
  NotifyWhileHidden(Shown("qz3::ui", kConnected), QString(), kCategoryDeviceAdded);
}

void Cr8panelDlg::OnRemoved() {
  values_shown_ = false;
  // The reader has stopped and the engine is reset by now; the session has turned the
  // controls off, blanked the pads and forgotten the device's records, so that the next
  // connection shows whatever it holds.
  const QString write_hint = label(ctl::kStatus)->toolTip();
  ShowWhyNoDevice(Error(ErrorKind::kOpenNoDevice));
  if (write_failure_ == session::WriteFailure::kDeviceRemoved) {
    // The status line keeps saying that the write failed; its tooltip says what to do.
    SetStatus(tr("固件写入失败，声卡已拔下"), write_hint);
  }
  label(ctl::kBattery)->clear();
  ShowUpdateButton();
  as<QProgressBar>(ctl::kProgressBar)->setValue(0);
  SetProgressText(QStringLiteral("0%"));
  UpdateTrayToolTip();
  NotifyWhileHidden(Shown("qz3::ui", kNoDevice), QString(), kCategoryDeviceRemoved);
}

void Cr8panelDlg::ConnectOrWaitForOwner() {
  // Either OnOpened or OnOpenFailed follows.
  if (!session_.connected()) session_.Open(options_.device_uri);
}

void Cr8panelDlg::OnOpenFailed(const Error& why) {
  ShowWhyNoDevice(why);
  if (why.kind != ErrorKind::kOpenInUse) {
    if (owner_wait_) owner_wait_->stop();
    return;
  }
  // Another program owns the device: look again until it lets go.
  if (!owner_wait_) {
    owner_wait_ = new QTimer(this);
    owner_wait_->setInterval(kOwnerPollMs);
    connect(owner_wait_, &QTimer::timeout, this, &Cr8panelDlg::ConnectOrWaitForOwner);
  }
  if (!owner_wait_->isActive()) owner_wait_->start();
}

void Cr8panelDlg::ShowWhyNoDevice(const Error& why) {
  switch (why.kind) {
    case ErrorKind::kOpenInUse: {
      const QString program = QString::fromStdString(text::InUseProgram(why));
      SetStatus(
          why.number > 0 ? Ui(kInUse).arg(program, QString::number(why.number)) : Ui(kInUseUnknown),
          Ui(kInUseHint));
      return;
    }
    case ErrorKind::kOpenNotPermitted:
      SetStatus(Ui(kNotPermitted), Ui(kNotPermittedHint).arg(QString::fromStdString(why.context)));
      return;
    case ErrorKind::kOpenNoDevice:
    case ErrorKind::kOpenUnreachable:  // a bus socket nobody serves: no device either
      // Without udev a USB device plugged in later is never noticed. (Devices on the virtual
      // bus, which stands in for USB where the bus is watched, are noticed without it.)
      if (device_monitor_ && !device_monitor_->watching_udev() &&
          !device_monitor_->watching_bus()) {
        SetStatus(Ui(kNoUdev), Ui(kNoUdevHint));
      } else {
        SetStatus(Ui(kNoDevice), Ui(kNoDeviceHint));
      }
      return;
    default: {
      // A device that is there but would not open: the system's own words.
      const std::string line =
          text::ErrorLine(why, PanelLanguage::ChineseNow() ? text::TextLanguage::kChinese
                                                           : text::TextLanguage::kEnglish);
      SetStatus(Ui(kCannotOpen), QString::fromStdString(line));
      return;
    }
  }
}

void Cr8panelDlg::SetStatus(const QString& text, const QString& hint) {
  QLabel* status = label(ctl::kStatus);
  status->setText(text);
  status->setToolTip(hint);
}

void Cr8panelDlg::OpenAboutBox() {
  const protocol::DeviceInfo& info = session_.identity();
  const bool updates = updates_configured();
  const AboutTexts texts{FromGbk(info.name),
                         FromGbk(info.model),
                         FromGbk(info.firmwareVersion),
                         FromGbk(info.hardwareVersion),
                         FromGbk(info.serialNumber),
                         updates ? QString() : Shown("qz3::ui", kUpdatesNotConfigured)};
  CAboutDlg about(texts, this);
  prompter_->RunDialog(about);
}

void Cr8panelDlg::ReleaseFirmwareCheck() {
  if (check_hold_) check_hold_->stop();
  session_.ReleaseFirmwareCheck();
}

void Cr8panelDlg::MinimizeToTray() {
  // A window started hidden paints no frame: the firmware check waits for none.
  ReleaseFirmwareCheck();
  if (!TrayAvailable()) {
    // Without a notification area a hidden window could not be reached again.
    showMinimized();
    return;
  }
  tray_->setIcon(PanelIcon());
  UpdateTrayToolTip();
  tray_->show();
  in_tray_ = true;
  hide();
}

void Cr8panelDlg::BringToFront() {
  // The tray icon, if any, stays until it is double-clicked.
  in_tray_ = false;
  showNormal();
  raise();
  activateWindow();
}

void Cr8panelDlg::EndPanel() {
  ending_ = true;
  tray_->hide();
  close();
  emit ended();
}

void Cr8panelDlg::closeEvent(QCloseEvent* event) {
  if (ending_) {
    event->accept();
    return;
  }
  // The close box only hides the window; the program ends from the tray menu.
  event->ignore();
  MinimizeToTray();
}

void Cr8panelDlg::changeEvent(QEvent* event) {
  QDialog::changeEvent(event);
  if (event->type() != QEvent::WindowStateChange || ending_) return;
  if (!(windowState() & Qt::WindowMinimized) || !TrayAvailable()) return;
  // Minimising hides to the tray as closing does; done once the state change has settled.
  QTimer::singleShot(0, this, [this] {
    if (!(windowState() & Qt::WindowMinimized)) return;
    setWindowState(windowState() & ~Qt::WindowMinimized);
    MinimizeToTray();
  });
}

bool Cr8panelDlg::eventFilter(QObject* watched, QEvent* event) {
  if (!watched->isWidgetType() || static_cast<QWidget*>(watched)->window() != this) {
    return QDialog::eventFilter(watched, event);
  }
  if (event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Escape || key == Qt::Key_Return || key == Qt::Key_Enter) return true;
  }
  if (FilterRightClick(static_cast<QWidget*>(watched), event)) return true;
  if (event->type() == QEvent::Paint && watched == page_ && !first_frame_seen_) {
    first_frame_seen_ = true;
    // Once the pass that paints the page and its controls has ended.
    QTimer::singleShot(0, this, [this] {
      first_frame_painted_ = true;
      ReleaseFirmwareCheck();
      emit firstFramePainted();
    });
  }
  return QDialog::eventFilter(watched, event);
}

void Cr8panelDlg::contextMenuEvent(QContextMenuEvent* event) {
  // The window's own menu, in place of the system menu: the about item, and the way to end
  // the program where there is no tray to end it from. Only the window's background, frames
  // and texts lead here (see FilterRightClick).
  QMenu menu(this);
  menu.addAction(about_action_);
  if (!TrayAvailable()) menu.addAction(close_action_);
  menu.exec(event->globalPos());
}

}  // namespace qz3::ui
