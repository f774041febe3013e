/*
 * Builds the main window as a view over the TFrmMain controller and keeps it in step by polling. A
 * 100 ms timer and every menu command call Render, which copies the caption, new log lines,
 * labels, status panels and Start/Stop enablement out of the controller. Start, stop and reload go
 * through runExclusive so they cannot nest. Closing takes two passes: closeEvent refuses the first
 * close and hands it to the controller's exit command, whose closed callback sets closeDone_ and
 * queues a second close, which is then accepted.
 */
#include "gui/MainWindow.h"

#include <QCloseEvent>
#include <QMenuBar>
#include <QScreen>
#include <QStatusBar>
#include <QVBoxLayout>

namespace kesh {
namespace {

constexpr int kClientWidth = 488;
constexpr int kClientHeight = 310;  // below the menu bar, with the status bar inside it
constexpr int kStatusBarHeight = 19;
constexpr int kPanelHeight = 57;
constexpr int kLabelLeft = 16;
constexpr int kSendLabelTop = 8;
constexpr int kLoadLabelTop = 32;
constexpr int kRenderIntervalMs = 100;  // how often the view pulls the controller's state
// One minimum width per status panel, indexed like StatusPanels in BuildBody, so both arrays must
// keep the same count of four.
constexpr std::array<int, 4> kStatusPanelWidths = {50, 50, 100, 50};

// fromStdString reads the controller's strings as UTF-8.
QString Q(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

TMainWindow::TMainWindow(TFrmMain& frm) : frm_(frm) {
  QFont font(QStringLiteral("SimSun"));
  font.setPixelSize(12);
  setFont(font);
  BuildMenu();
  BuildBody();
  // The menu bar sits inside a Qt window, outside the client area; the status bar is part of it.
  statusBar()->setFixedHeight(kStatusBarHeight);
  // Only the menu bar's height is added to the client size: with a 21-pixel menu bar hint the
  // window is resized to 488 by 331.
  resize(kClientWidth, kClientHeight + menuBar()->sizeHint().height());
  // screen() can be null, and then the window keeps Qt's default position.
  if (QScreen* screen = this->screen()) move(screen->availableGeometry().center() - rect().center());

  frm_.SetOnClosed([this] {
    closeDone_ = true;
    // Usually reached from inside closeEvent, where a nested close would be ignored.
    QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
  });
  connect(&renderTimer_, &QTimer::timeout, this, &TMainWindow::Render);
  renderTimer_.start(kRenderIntervalMs);
  // Renders once at once so the widgets hold the controller's state before the first timer tick.
  Render();
}

void TMainWindow::BuildMenu() {
  // Every item re-renders right after its action, so enablement and labels change at once instead
  // of on the next tick; an item given no action only re-renders.
  auto add = [this](QMenu* menu, const char* caption, std::function<void()> action) {
    QAction* item = menu->addAction(QString::fromUtf8(caption));
    connect(item, &QAction::triggered, this, [this, action] {
      if (action) action();
      Render();
    });
    return item;
  };
  // With runExclusive set, the command runs only when no other start, stop or reload is running,
  // and otherwise a skipped line is logged; with it unset, the command runs directly.
  auto exclusive = [this](std::function<void()> work) {
    return [this, work] {
      if (runExclusive && !runExclusive(work)) AddLogLine("菜单命令跳过: 另一个启动、停止或重新加载正在进行");
      if (!runExclusive) work();
    };
  };
  QMenu* control = menuBar()->addMenu(QStringLiteral("控制(&C)"));
  MENU_CONTROL_START = add(control, "启动服务(&S)", exclusive([this] { frm_.BeginService(); }));
  MENU_CONTROL_STOP = add(control, "停止服务(&T)", exclusive([this] { frm_.EndService(); }));
  control->addSeparator();
  MENU_CONTROL_RELOADFILEFROMDATA =
      add(control, "重新加载Data目录文件", exclusive([this] { frm_.MENU_CONTROL_RELOADFILEFROMDATAClick(); }));
  MENU_CONTROL_RELOADFILEFROMMAP =
      add(control, "重新加载Map目录文件", exclusive([this] { frm_.MENU_CONTROL_RELOADFILEFROMMAPClick(); }));
  MENU_CONTROL_RELOADFILEFROMWAV =
      add(control, "重新加载Wav目录文件", exclusive([this] { frm_.MENU_CONTROL_RELOADFILEFROMWAVClick(); }));
  control->addSeparator();
  // Clear log and exit are not wrapped, so they are not refused while a start, stop or reload is
  // running.
  MENU_CONTROL_CLEARLOG = add(control, "清除日志(&C)", [this] { frm_.ClearLogCommand(); });
  control->addSeparator();
  // Exit goes through close(), so it takes the same path through closeEvent as the window's close
  // button.
  MENU_CONTROL_EXIT = add(control, "退出(&E)", [this] { close(); });

  QMenu* view = menuBar()->addMenu(QStringLiteral("查看(&V)"));
  MENU_VIEW_LOG = add(view, "查看日志(&L)", nullptr);
  MENU_VIEW_FILES = add(view, "查看文件(&F)", [this] {
    if (onShowFiles) onShowFiles();
  });
  QMenu* options = menuBar()->addMenu(QStringLiteral("选项(&O)"));
  MENU_OPTION_GENERAL = add(options, "基本设置(&G)", [this] {
    if (onShowSettings) onShowSettings();
  });
  MENU_OPTION_IPFILTER = add(options, "安全过滤(&S)", [this] {
    if (onShowIPFilter) onShowIPFilter();
  });
  QMenu* help = menuBar()->addMenu(QStringLiteral("帮助(&H)"));
  MENU_HELP_ABOUT = add(help, "关于(&A)", [this] { frm_.AboutCommand(); });
}

void TMainWindow::BuildBody() {
  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  auto* panel = new QWidget(central);
  panel->setFixedHeight(kPanelHeight);
  LabelSendBlockSize = new QLabel(panel);
  LabelSendBlockSize->move(kLabelLeft, kSendLabelTop);
  LabelLoadFileName = new QLabel(panel);
  LabelLoadFileName->move(kLabelLeft, kLoadLabelTop);
  LabeStatusMsg = new QLabel(panel);
  LabeStatusMsg->move(kLabelLeft, kLoadLabelTop);
  // The labels are placed with move() rather than by a layout, so each is given a minimum width of
  // 456 pixels (488 less a 16-pixel margin on each side).
  for (QLabel* label : {LabelSendBlockSize, LabelLoadFileName, LabeStatusMsg}) label->setMinimumWidth(kClientWidth - 2 * kLabelLeft);
  layout->addWidget(panel);

  MemoLog = new QPlainTextEdit(central);
  MemoLog->setReadOnly(true);
  MemoLog->setLineWrapMode(QPlainTextEdit::NoWrap);
  MemoLog->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  MemoLog->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // Mouse clicks in a plain text edit arrive at its viewport rather than the edit itself, so the
  // filter watches the viewport.
  MemoLog->viewport()->installEventFilter(this);
  layout->addWidget(MemoLog);
  setCentralWidget(central);

  for (size_t i = 0; i < StatusPanels.size(); ++i) {
    StatusPanels[i] = new QLabel(this);
    StatusPanels[i]->setMinimumWidth(kStatusPanelWidths[i]);
    statusBar()->addWidget(StatusPanels[i]);
  }
}

void TMainWindow::Render() {
  setWindowTitle(Q(frm_.Caption()));
  const std::vector<std::string>& pane = frm_.LogPane();
  // shownLogLines_ counts the pane lines already appended, so each pass appends only new ones; a
  // shorter pane means the log was cleared: 5 shown and 2 now in the pane clears the widget and
  // appends those 2.
  if (pane.size() < shownLogLines_) {
    MemoLog->clear();
    shownLogLines_ = 0;
  }
  for (; shownLogLines_ < pane.size(); ++shownLogLines_) MemoLog->appendPlainText(Q(pane[shownLogLines_]));
  LabelSendBlockSize->setText(Q(frm_.LabelSendBlockSize()));
  LabelLoadFileName->setText(Q(frm_.LoadFileName()));
  LabeStatusMsg->setText(Q(frm_.LabeStatusMsg()));
  // Both labels share one place: the file being loaded shows over the pending totals.
  LabeStatusMsg->setVisible(frm_.StatusMsgVisible() && frm_.LoadFileName().empty());
  for (size_t i = 0; i < StatusPanels.size(); ++i) StatusPanels[i]->setText(Q(frm_.StatusPanel(static_cast<int>(i))));
  MENU_CONTROL_START->setEnabled(frm_.StartEnabled());
  MENU_CONTROL_STOP->setEnabled(frm_.StopEnabled());
}

void TMainWindow::closeEvent(QCloseEvent* event) {
  // Set only by the controller's closed callback.
  if (closeDone_) {
    event->accept();
    return;
  }
  // A confirmed close first stops the service and waits for every client to go.
  event->ignore();
  frm_.ExitCommand();
  // Re-renders so the state the exit command left behind shows at once.
  Render();
}

bool TMainWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == MemoLog->viewport() && event->type() == QEvent::MouseButtonDblClick) {
    frm_.ClearLogCommand();
    Render();
    // Returning true keeps the double-click from also reaching the edit.
    return true;
  }
  return QMainWindow::eventFilter(watched, event);
}

}  // namespace kesh
