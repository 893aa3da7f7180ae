/*
 * Main window of the flash programmer: it builds the Program tab, the containers for the CPU,
 * Flash, Scan Chain and TLB pages, the message log dock and the menus. Each button and menu item
 * runs a handler installed in actions when there is one, otherwise the operation or dialog
 * functions reached through the AppContext. The setup lives in context_.setup; the window mirrors
 * it into the Program tab through RefreshFromSetup, compares SetupFingerprint values to mark
 * unsaved changes and ask before losing them, and drives running operations from the sequence
 * timer. FormCreate must follow construction to build the pages and hook the controller and probe
 * callbacks, which the destructor unhooks again.
 */
#include "TBDMToFlashProgrammer.h"

#include "FlashOperationDialogs.h"
#include "ReadOperationDialogs.h"

#include "ConversionError.h"
#include "IdentifyProtect.h"
#include "Interruption.h"
#include "TProtectDialogForm.h"
#include "TReadFlashIDDlg.h"
#include "SetupFingerprint.h"
#include "TAboutBox.h"
#include "THelpViewer.h"

#include "SerialPorts.h"
#include "THostToTargetComm.h"
#include "TSSettingsModel.h"
#include "TfrmTSSettings.h"
#include "ConfigPages.h"
#include "PageHelpers.h"
#include "TTlbPage.h"
#include "TargetActions.h"

#include <QCoreApplication>

#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QWindow>
#include <QDockWidget>
#include <QEvent>
#include <QFileInfo>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressDialog>
#include <QStatusBar>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <chrono>
#include <thread>

namespace {

// A tab sheet that is itself the container of a page built elsewhere: it has no
// layout yet, the page's builder gives it one.
QWidget *TabSheet(const char *name)
{
    auto *sheet = new QWidget;
    sheet->setObjectName(name);
    return sheet;
}

} // namespace

TBDMToFlashProgrammer::TBDMToFlashProgrammer(AppContext &context, QWidget *parent)
    : QMainWindow(parent), context_(context)
{
    setObjectName("BDMToFlashProgrammer");
    setWindowTitle(kCaption);
    resize(1000, 640);

    programPage_ = new QTabWidget;
    programPage_->setObjectName("ProgramPage");
    // Strong focus lets the tab bar itself take the focus, which the event filter uses to
    // recompute the button states on FocusIn.
    programPage_->setFocusPolicy(Qt::StrongFocus);
    setCentralWidget(programPage_);

    // The Program tab is added first and so is index 0, which ShowProgramTab and Contents1Click
    // rely on.
    BuildProgramTab();
    cpuContainer_ = TabSheet("CPUPage");
    flashContainer_ = TabSheet("FlashEEPROMPage");
    scanChainContainer_ = TabSheet("tsMultiTarget");
    tlbContainer_ = TabSheet("tsTLB");
    // HideOptionalTabs and RefreshFromSetup find the Scan Chain and TLB tabs through their
    // containers with indexOf, so they keep working if tabs are hidden or reordered.
    programPage_->addTab(cpuContainer_, "CPU");
    programPage_->addTab(flashContainer_, "Flash");
    programPage_->addTab(scanChainContainer_, "Scan Chain");
    programPage_->addTab(tlbContainer_, "TLB Entries");

    // The log dock must exist before BuildMenus, which puts its toggle-view action into the View
    // menu.
    BuildMessageLog();
    BuildMenus();

    statusLabel_ = new QLabel;
    statusLabel_->setObjectName("ConnectionStatus");
    statusBar()->addPermanentWidget(statusLabel_);

    sequenceTimer_ = new QTimer(this);
    sequenceTimer_->setObjectName("SequenceTimer");
    // Timeouts arrive only while an operation has enabled the timer through EnableSequenceTimer;
    // the interval comes from SetSequenceTimerInterval.
    connect(sequenceTimer_, &QTimer::timeout, this, &TBDMToFlashProgrammer::SequenceTimerTimer);

    connect(programPage_, &QTabWidget::currentChanged, this, &TBDMToFlashProgrammer::ProgramPageChange);
    // The filter sees focus reaching the tab widget; see eventFilter.
    programPage_->installEventFilter(this);

    // Operations reach the timer through the context.
    context_.window.enableSequenceTimer = [this](bool on) { EnableSequenceTimer(on); };
    // Title changes go through ShowTitle, so the asterisk for unsaved changes is kept on any title
    // the context sets.
    context_.window.setSequenceTimerInterval = [this](unsigned ms) { SetSequenceTimerInterval(ms); };
    context_.window.setWindowTitle = [this](const std::string &title) { ShowTitle(QString::fromStdString(title)); };
    context_.window.log = [this](const std::string &line) { AppendLog(QString::fromStdString(line)); };
    // showHelp is shared by every TOperationDialog, so F1 in any operation dialog opens that
    // dialog's own help window.
    TOperationDialog::showHelp = [](QDialog *dialog) { ShowDialogHelp(dialog); };
    // Files dragged over the window open Program; see showEvent and FileDragOnSurface for drags
    // over child widgets.
    setAcceptDrops(true);

    // Edits reach the model from many controls; a cheap comparison after each
    // focus change (and now and then) keeps the changed mark and the hint current.
    focusWatch_ = connect(qApp, &QApplication::focusChanged, this, [this] {
        UpdateChangedMark();
        UpdateHint();
    });
    // Once a second the changed mark and the status line are updated even when the focus does not
    // move, for example while the user types in one box; started only at the end of FormCreate.
    changeCheck_ = new QTimer(this);
    changeCheck_->setInterval(1000);
    connect(changeCheck_, &QTimer::timeout, this, [this] {
        UpdateChangedMark();
        UpdateConnectionStatus();
    });
}

TBDMToFlashProgrammer::~TBDMToFlashProgrammer()
{
    // Children lose the focus while they are destroyed: stop watching first.
    disconnect(focusWatch_);
    // The periodic check would otherwise reach into pages and context while they are torn down.
    changeCheck_->stop();
    // The context outlives the window: nothing may call back into it afterwards.
    context_.window = {};
    // The pages hand the controller its earlier change handler back: go first.
    delete pages_;
    // Cleared so no later step treats the deleted pages as present.
    pages_ = nullptr;
    // The controller's callbacks capture this window; cleared so the controller cannot call into
    // it once it is gone.
    if (context_.setupController) {
        context_.setupController->onChanged = nullptr;
        context_.setupController->onActiveDeviceSaved = nullptr;
    }
    if (context_.targetComm) {
        // The link's event pump and wait indicator call back into this window, so both are removed
        // before it is destroyed.
        context_.targetComm->SetMessagePump(nullptr);
        context_.targetComm->SetWaitIndicator(nullptr);
    }
    // The help window is created without a parent, so Qt's ownership does not delete it with the
    // main window.
    delete helpViewer_;
}

void TBDMToFlashProgrammer::BuildProgramTab()
{
    // The Program tab: the current-configuration form and hint on the left, a column of the
    // operation buttons on the right, stored in buttons_ in kProgramButtons order.
    auto *sheet = new QWidget;
    sheet->setObjectName("MainTabSheet");

    configBox_ = new QGroupBox("Current configuration");
    configBox_->setObjectName("ConfigBox");
    auto *form = new QFormLayout(configBox_);
    // Read-only boxes only show values from the setup; editable ones are committed by their
    // editingFinished handlers.
    auto makeEdit = [](const char *name, bool readOnly) {
        auto *e = new QLineEdit;
        e->setObjectName(name);
        e->setReadOnly(readOnly);
        e->setMinimumWidth(220);
        if (readOnly) {
            // Shown, not edited here: looks like a label's background and Tab skips it.
            e->setFocusPolicy(Qt::NoFocus);
            QPalette p = e->palette();
            p.setColor(QPalette::Base, p.color(QPalette::Window));
            e->setPalette(p);
        }
        return e;
    };
    cpuTypeEdit_ = makeEdit("CpuTypeEdit", true);
    flashDeviceEdit_ = makeEdit("FlashDeviceEdit", true);
    targetRamEdit_ = makeEdit("TargetRamEdit", false);
    flashStartEdit_ = makeEdit("FlashStartEdit", true);  // a copy of the Flash tab's start address
    miniIcacheEdit_ = makeEdit("MiniIcacheEdit", false);
    flashWidthEdit_ = makeEdit("FlashWidthMainEdit", true);
    flashChipsEdit_ = makeEdit("FlashChipsMainEdit", true);
    // Width and chips sit side by side as "width x chips", so both get a narrow width range.
    for (QLineEdit *e : {flashWidthEdit_, flashChipsEdit_}) {
        e->setMinimumWidth(60);
        e->setMaximumWidth(80);
    }
    auto *geometry = new QHBoxLayout;
    geometry->addWidget(flashWidthEdit_);
    geometry->addWidget(new QLabel("x"));
    geometry->addWidget(flashChipsEdit_);
    geometry->addStretch();
    form->addRow("CPU Type :", cpuTypeEdit_);
    form->addRow("Flash Device :", flashDeviceEdit_);
    form->addRow("Target RAM Starts at :", targetRamEdit_);
    form->addRow("MiniIcache Address :", miniIcacheEdit_);
    form->addRow("Flash Starts at :", flashStartEdit_);
    form->addRow("Flash Width x Chips :", geometry);
    // Kept so RefreshFromSetup can show either the target RAM row or the mini-icache row.
    configForm_ = form;

    targetRamEdit_->setToolTip("Address of 2K buffer on target used during programming (last digit must be a zero)");
    // editingFinished fires on Enter or when the box loses focus; only then is the typed text
    // stored in the setup and passed to the controller.
    connect(targetRamEdit_, &QLineEdit::editingFinished, this, &TBDMToFlashProgrammer::TargetRamStartEditExit);
    connect(miniIcacheEdit_, &QLineEdit::editingFinished, this, &TBDMToFlashProgrammer::edMiniIcacheExit);

    auto *buttonBox = new QGroupBox;
    buttonBox->setObjectName("OperationButtons");
    auto *grid = new QVBoxLayout(buttonBox);
    using Slot = void (TBDMToFlashProgrammer::*)();
    // Same order as ProgramButton and kProgramButtons, so index i ties handler, caption and object
    // name together; a new button needs an entry in all three and in accessKeyed.
    const std::array<Slot, kProgramButtonCount> handlers{
        &TBDMToFlashProgrammer::BlankCheckBtnClick,   &TBDMToFlashProgrammer::EraseFlashBtnClick,
        &TBDMToFlashProgrammer::ProgramFlashBtnClick, &TBDMToFlashProgrammer::VerifyBtnClick,
        &TBDMToFlashProgrammer::ChecksumBtnClick,     &TBDMToFlashProgrammer::ProtectBtnClick,
        &TBDMToFlashProgrammer::FillBtnClick,         &TBDMToFlashProgrammer::UploadFlashBtnClick,
        &TBDMToFlashProgrammer::TargetMemoryBtnClick, &TBDMToFlashProgrammer::ResetTargetBtnClick,
        &TBDMToFlashProgrammer::FlashIDsBtnClick,
    };
    // Alt+letter reaches each button; no letter is taken twice, nor by a menu.
    static constexpr std::array<const char *, kProgramButtonCount> accessKeyed{
        "&Blank Check", "&Erase", "&Program", "Ve&rify", "Chec&ksum", "Pr&otect",
        "F&ill", "&Upload Flash", "&Target Memory", "Re&set Target", "Flash I&D",
    };
    for (std::size_t i = 0; i < kProgramButtonCount; ++i) {
        // Debug builds check that each caption, once its '&' is removed, equals the table's
        // caption: "Ve&rify" becomes "Verify".
        Q_ASSERT(QString(accessKeyed[i]).remove('&') == kProgramButtons[i].caption);
        auto *b = new QPushButton(accessKeyed[i]);
        b->setObjectName(kProgramButtons[i].objectName);
        b->setMinimumWidth(140);
        connect(b, &QPushButton::clicked, this, handlers[i]);
        grid->addWidget(b);
        // buttons_ is indexed by the ProgramButton value, which Button() and ProgramPageChange
        // rely on.
        buttons_[i] = b;
    }
    grid->addStretch();

    hintLine_ = new QLabel;
    hintLine_->setObjectName("HintLine");
    hintLine_->setWordWrap(true);
    hintLine_->setEnabled(false);  // greyed: a hint, not a message

    auto *layout = new QHBoxLayout(sheet);
    auto *left = new QVBoxLayout;
    left->addWidget(configBox_);
    left->addWidget(hintLine_);
    left->addStretch();
    layout->addLayout(left, 1);
    layout->addWidget(buttonBox);

    // Added before the other tabs, so it is index 0.
    programPage_->addTab(sheet, "Program");
}

void TBDMToFlashProgrammer::BuildMenus()
{
    // Creates an action with an object name, connects it to a member slot and returns it so
    // shortcuts, tips and check marks can be set afterwards.
    auto add = [this](QMenu *menu, const char *caption, const char *name, void (TBDMToFlashProgrammer::*slot)()) {
        QAction *a = menu->addAction(caption);
        a->setObjectName(name);
        connect(a, &QAction::triggered, this, slot);
        return a;
    };
    // Captions carry their access keys ("&"); what the user reads is unchanged.
    QMenu *file = menuBar()->addMenu("&File");
    file->setObjectName("File1");
    file->setToolTipsVisible(true);
    QAction *open = add(file, "&Open ...", "OpenConfigFile", &TBDMToFlashProgrammer::OpenConfigFileClick);
    open->setShortcut(QKeySequence::Open);
    QAction *save = add(file, "&Save ...", "SaveConfigFile", &TBDMToFlashProgrammer::SaveConfigFileClick);
    save->setShortcut(QKeySequence::Save);
    // The same hint shows as tooltip and in the status bar; tooltips appear in this menu because
    // setToolTipsVisible was turned on above.
    for (auto [action, hint] : {std::pair{open, "Open Existing Configuration File"},
                                std::pair{save, "Save Configuration File To Disk"}}) {
        action->setToolTip(hint);
        action->setStatusTip(hint);
    }
    QAction *saveAs = add(file, "Save &As...", "SaveAsConfigFile", &TBDMToFlashProgrammer::SaveAsConfigFileClick);
    saveAs->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S));
    file->addSeparator();
    recentMenu_ = file->addMenu("&Recent Setups");
    recentMenu_->setObjectName("RecentSetups");
    file->addSeparator();
    QAction *quit = file->addAction("E&xit");
    quit->setObjectName("Exit");
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    // Exit closes the window, so closeEvent still asks about unsaved changes before anything is
    // lost.
    connect(quit, &QAction::triggered, this, &QWidget::close);

    QMenu *config = menuBar()->addMenu("&Configuration");
    config->setObjectName("Configuration1");
    add(config, "&Communications", "Communications1", &TBDMToFlashProgrammer::Communications1Click);
    QMenu *prefix = config->addMenu("&Prefix Hex Numbers with");
    prefix->setObjectName("PrefixHexNumbers");
    dollarItem_ = add(prefix, "a \"$\"", "DollarHexPrefix", &TBDMToFlashProgrammer::DollarHexPrefixClick);
    hex0xItem_ = add(prefix, "0x", "N0x1", &TBDMToFlashProgrammer::N0x1Click);
    QMenu *fileType = config->addMenu("&Default Program File Type");
    fileType->setObjectName("DefaultProgramFileType");
    s19Item_ = add(fileType, ".s19", "s19", &TBDMToFlashProgrammer::s19Click);
    elfItem_ = add(fileType, ".elf", "elf", &TBDMToFlashProgrammer::elfClick);
    hexItem_ = add(fileType, ".hex", "hex", &TBDMToFlashProgrammer::hexClick);
    // Clicking toggles the item itself; ChangeHexPrefix and ChooseFileType then set every item of
    // its group again, so the clicked one ends checked and the others unchecked.
    for (QAction *a : {dollarItem_, hex0xItem_, s19Item_, elfItem_, hexItem_})
        a->setCheckable(true);
    add(config, "&Target Specific", "mTSMnu", &TBDMToFlashProgrammer::mTSMnuClick);

    QMenu *view = menuBar()->addMenu("&View");
    view->setObjectName("View1");
    // The dock's own action shows and hides the dock and follows its visibility, so the View item
    // stays in step with the dock's close button.
    QAction *log = logDock_->toggleViewAction();
    log->setText("&Message Log");
    log->setObjectName("ShowMessageLog");
    log->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));
    view->addAction(log);
    // Whether the log is open is remembered when the user opens or closes it.
    connect(log, &QAction::triggered, this, [this](bool open) { RememberLogOpen(open); });

    QMenu *help = menuBar()->addMenu("&Help");
    help->setObjectName("Help1");
    add(help, "&About ...", "About1", &TBDMToFlashProgrammer::About1Click);
    QAction *contents = add(help, "&Contents ...", "Contents1", &TBDMToFlashProgrammer::Contents1Click);
    contents->setShortcut(QKeySequence::HelpContents);
    // Fills the Recent Setups submenu created above from the saved list.
    RebuildRecentMenu();
}

void TBDMToFlashProgrammer::BuildMessageLog()
{
    logView_ = new QPlainTextEdit;
    logView_->setObjectName("MessageLog");
    logView_->setReadOnly(true);
    // At most 5000 lines are kept; older ones drop off the top.
    logView_->setMaximumBlockCount(5000);
    // The right-click menu lists the view's own actions, Copy and Clear.
    logView_->setContextMenuPolicy(Qt::ActionsContextMenu);
    auto *copy = new QAction("&Copy", logView_);
    copy->setShortcut(QKeySequence::Copy);
    connect(copy, &QAction::triggered, logView_, [this] {
        // Copy with nothing selected copies the whole log: everything is selected first and stays
        // selected.
        if (!logView_->textCursor().hasSelection())
            logView_->selectAll();
        logView_->copy();
    });
    auto *clear = new QAction("C&lear", logView_);
    clear->setObjectName("ClearMessageLog");
    connect(clear, &QAction::triggered, logView_, &QPlainTextEdit::clear);
    logView_->addActions({copy, clear});

    logDock_ = new QDockWidget("Message Log", this);
    logDock_->setObjectName("MessageLogDock");
    logDock_->setWidget(logView_);
    // Only closable and movable, so the dock cannot float as a separate window.
    logDock_->setFeatures(QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetMovable);
    addDockWidget(Qt::BottomDockWidgetArea, logDock_);
    // Hidden at first; FormCreate shows it when the remembered setting is "1".
    logDock_->hide();
    logDock_->installEventFilter(this);  // its own close button
}

void TBDMToFlashProgrammer::AppendLog(const QString &text)
{
    // Each line is stamped with local time as year-month-day hours:minutes:seconds.
    const QString stamp = QDateTime::currentDateTime().toString("yyyy-MM-dd hh:mm:ss");
    logView_->appendPlainText(stamp + "  " + text);
    // logMirror, when set, receives the same stamped line.
    if (logMirror)
        logMirror(stamp + "  " + text);
}

void TBDMToFlashProgrammer::RememberLogOpen(bool open)
{
    // Stored as "1" or "0" under kLogOpenKey; FormCreate shows the dock only for "1". Without
    // settings nothing is stored, and a failed write is shown as an error.
    if (context_.settings && !context_.settings->WriteString(kLogOpenKey, open ? "1" : "0"))
        context_.notifier.Error(context_.settings->LastError());
}

QString TBDMToFlashProgrammer::ConnectionStatus()
{
    // Refreshed first so the returned text reflects the link as it is now.
    UpdateConnectionStatus();
    return statusLabel_->text();
}

// A command waits long for the probe (a probe host that stopped answering is
// given up after ProbeHost::kCommandLimitMs): the window keeps painting and a
// modal note offers to stop waiting, which ends the wait at once. Its modality
// keeps clicks away from the window while the command is under way.
void TBDMToFlashProgrammer::ProbeWait(bool waiting)
{
    // When the wait ends the note is deleted and the status line shows what the command found.
    if (!waiting) {
        delete probeWait_;
        UpdateConnectionStatus();
        return;
    }
    // Created once per wait; further calls while waiting only pump events.
    if (!probeWait_) {
        // Placed over an open modal dialog when there is one, so the note appears above the
        // operation dialog rather than behind it.
        QWidget *over = QApplication::activeModalWidget() ? QApplication::activeModalWidget() : this;
        // A range of 0 to 0 gives a busy indicator with no percentage.
        probeWait_ = new QProgressDialog(tr("Waiting for the probe to answer..."), tr("Stop Waiting"), 0, 0, over);
        probeWait_->setObjectName("ProbeWaitDialog");
        probeWait_->setWindowTitle(tr("Probe"));
        probeWait_->setWindowModality(Qt::ApplicationModal);
        // Shown at once rather than after the default delay.
        probeWait_->setMinimumDuration(0);
        // Neither closes nor resets by itself, so the note stays until the wait ends.
        probeWait_->setAutoClose(false);
        probeWait_->setAutoReset(false);
        // Stop Waiting requests interruption, which ends the wait of the running command.
        connect(probeWait_, &QProgressDialog::canceled, this, [] { RequestInterruption(); });
        probeWait_->show();
    }
    // Each call lets the window paint and the note's button be pressed while the probe command
    // runs.
    QCoreApplication::processEvents();
}

void TBDMToFlashProgrammer::UpdateConnectionStatus()
{
    // Builds the status text from the communication method, the port or server, whether the probe
    // library is bound and what the probe last answered.
    const CommSettings comm = context_.CurrentCommSettings();
    QString text = QString::fromStdString(comm.commMethod);
    const TTargetComm *link = context_.targetComm.get();
    const auto q = [](const std::string &s) { return QString::fromStdString(s); };
    // For a GDB server an address starting with '/' is a serial device: "/dev/ttyUSB0" with port
    // "115200" shows "/dev/ttyUSB0 115200 baud", while "probe-host" with "2331" shows
    // "probe-host:2331".
    if (UsesGdbServer(comm)) {
        // The server: host:port, or the serial device and its rate; then the profile.
        if (!comm.ipAddress.empty() && comm.ipAddress.front() == '/')
            text += " " + q(comm.ipAddress) + (comm.ipPort.empty() ? "" : " " + q(comm.ipPort) + " baud");
        else
            text += " " + q(comm.ipAddress) + ":" + q(comm.ipPort);
        // The server profile, when named, follows in parentheses.
        if (!comm.gdbServer.empty())
            text += " (" + q(comm.gdbServer) + ")";
    } else if (link && link->ConnectionKind() == 4) {
        text += " " + q(SerialDeviceForPortId(link->PortId()));  // serial ports by their Linux names
    } else if (link && !link->PortName().empty()) {
        text += " " + q(link->PortName());
    } else {
        // With no link, or a link without a port name, the numeric port id is shown.
        text += QString(" port %1").arg(comm.portId);
    }
    // Ethernet methods other than a GDB server also show the address and, when given, the port.
    if (!UsesGdbServer(comm) && comm.commMethod.find("Ethernet") != std::string::npos && !comm.ipAddress.empty())
        text += " " + q(comm.ipAddress) + (comm.ipPort.empty() ? "" : ":" + q(comm.ipPort));
    text += link && link->LibraryBound() ? " - probe library loaded" : " - probe library not loaded";
    // Which probe: the simulator or the library the settings chose.
    text += " (" + q(link ? link->ProbeLibrary() : ProbeLibraryOf(comm)) + ")";
    // What the last connect or command found, once there is something to tell.
    if (link && link->LibraryBound() && link->ProbeAnswer() == TTargetComm::Answer::NotAnswering)
        text += " - probe not answering";
    else if (link && link->LibraryBound() && link->ProbeAnswer() == TTargetComm::Answer::Answering)
        text += " - probe answering";
    // The probe type is shown only for a non-zero connection kind.
    if (link && link->ConnectionKind() != 0)
        text += QString(" - probe type %1").arg(link->ConnectionKind());
    statusLabel_->setText(text);
    // Only a changed text is logged, so the once-a-second refresh does not fill the log with
    // copies.
    if (text != lastConnectionStatus_) {
        lastConnectionStatus_ = text;
        AppendLog("Probe: " + text);
    }
}

// ---- Changed setups and recent files ----

void TBDMToFlashProgrammer::ShowTitle(const QString &title)
{
    // baseTitle_ keeps the title without the asterisk; UpdateChangedMark adds it when needed.
    baseTitle_ = title;
    UpdateChangedMark();
}

void TBDMToFlashProgrammer::MarkSetupClean()
{
    // Snapshot of the setup as loaded, saved or started with; SetupChanged compares the current
    // setup against it.
    cleanFingerprint_ = SetupFingerprint(context_.setup);
    UpdateChangedMark();
}

bool TBDMToFlashProgrammer::SetupChanged() const
{
    // Before the first snapshot the fingerprint is empty, so nothing counts as changed.
    return !cleanFingerprint_.empty() && SetupFingerprint(context_.setup) != cleanFingerprint_;
}

void TBDMToFlashProgrammer::UpdateChangedMark()
{
    // The specified title stays as it is; an asterisk after it marks unsaved changes.
    const QString title = SetupChanged() ? baseTitle_ + " *" : baseTitle_;
    // Skips setting an equal title on every focus change and timer tick.
    if (windowTitle() != title)
        setWindowTitle(title);
}

void TBDMToFlashProgrammer::UpdateHint()
{
    if (!hintLine_)
        return;
    const SetupModel &s = context_.setup;
    QString hint;
    // Until both a CPU and a flash device are chosen the hint points to choosing them or opening a
    // setup; afterwards it points to the operations.
    if (s.cpuTypeText.empty() || s.flashDeviceText.empty())
        hint = "Next step: choose the target CPU on the CPU tab and the flash device on the Flash tab, "
               "or open a saved setup with File > Open (Ctrl+O).";
    else
        hint = "Next step: Reset Target checks the probe and the board; Program writes a file into the flash "
               "and Verify compares it. F1 opens the help.";
    hintLine_->setText(hint);
}

QStringList TBDMToFlashProgrammer::RecentSetups() const
{
    QStringList list;
    if (!context_.settings)
        return list;
    // Up to five entries under RecentSetup1 to RecentSetup5; empty entries are skipped, so gaps
    // leave no blank items.
    for (int i = 1; i <= 5; ++i) {
        const std::string name = context_.settings->ReadString("RecentSetup" + std::to_string(i), "");
        if (!name.empty())
            list << QString::fromStdString(name);
    }
    return list;
}

void TBDMToFlashProgrammer::RememberRecent(const std::string &file)
{
    if (!context_.settings)
        return;
    QStringList list = RecentSetups();
    const QString name = QString::fromStdString(file);
    // The file moves to the front and appears only once: [a, b, c] with b gives [b, a, c].
    list.removeAll(name);
    list.prepend(name);
    // All five keys are rewritten and those past the list's end are written empty, so a sixth
    // distinct file pushes the oldest off the list.
    for (int i = 1; i <= 5; ++i)
        context_.settings->WriteString("RecentSetup" + std::to_string(i),
                                       i <= list.size() ? list[i - 1].toStdString() : std::string());
    RebuildRecentMenu();
}

void TBDMToFlashProgrammer::RebuildRecentMenu()
{
    // Rebuilt from the settings each time, so the menu always matches what is stored.
    recentMenu_->clear();
    const QStringList list = RecentSetups();
    // Greyed out while the list is empty.
    recentMenu_->setEnabled(!list.isEmpty());
    for (int i = 0; i < list.size(); ++i) {
        const QString file = list[i];
        // Items are numbered "&1" to "&5" as access keys and show only the file name; the full
        // path is the tooltip.
        QAction *a = recentMenu_->addAction(QString("&%1 %2").arg(i + 1).arg(QFileInfo(file).fileName()));
        a->setObjectName(QString("RecentSetup%1").arg(i + 1));
        a->setToolTip(file);
        // The path is captured by value, so the action opens the file as it was listed even after
        // the list changes.
        connect(a, &QAction::triggered, this, [this, file] {
            if (!pages_)
                return;
            // Unsaved changes are offered for saving first; Cancel, or a failed save, leaves the
            // current setup loaded.
            if (!KeepChanges())
                return;
            if (pages_->OpenConfigFile(file.toStdString(), context_.settings.get())) {
                // Only a successful open marks the setup clean and moves the file to the front of
                // the list.
                MarkSetupClean();
                RememberRecent(file.toStdString());
            }
        });
    }
}

AppContext::StartupResult TBDMToFlashProgrammer::FormCreate()
{
    // If StartUp throws a ConversionError, Guard reports it and the result stays Ready.
    AppContext::StartupResult result = AppContext::StartupResult::Ready;
    Guard([&] { result = context_.StartUp(*this); });
    // The Program tab follows every change the setup logic makes (pages may chain on).
    if (context_.setupController && !context_.setupController->onChanged)
        context_.setupController->onChanged = [this] { RefreshFromSetup(); };
    // A probe command that waits for its worker keeps the window responsive.
    if (context_.targetComm)
        context_.targetComm->SetMessagePump([] { QCoreApplication::processEvents(); });
    if (context_.targetComm)
        context_.targetComm->SetWaitIndicator([this](bool waiting) { ProbeWait(waiting); });
    // Built after the change handler is set, so the pages can chain on to it; see
    // BuildConfigPages.
    BuildConfigPages();
    // Shows the loaded setup, then applies the button rules for the current tab.
    RefreshFromSetup();
    ProgramPageChange();
    RebuildRecentMenu();
    UpdateHint();
    UpdateConnectionStatus();
    // Taken after start-up has loaded the setup, so the setup as started does not count as
    // changed.
    MarkSetupClean();
    // The periodic check starts only now that the pages and the snapshot exist.
    changeCheck_->start();
    // The default "0" keeps the log hidden unless it was left open last time.
    if (context_.settings && context_.settings->ReadString(kLogOpenKey, "0") == "1")
        logDock_->show();
    return result;
}

void TBDMToFlashProgrammer::BuildConfigPages()
{
    if (pages_ || !context_.setupController)
        return;  // built once; not at all when the description files were missing
    SetupController &sc = *context_.setupController;
    // The pages chain on to the change handler set above, so the Program tab
    // follows the controller's changes; their own edits come as setupChanged.
    pages_ = new ConfigPages(sc, programPage_, cpuContainer_, flashContainer_, scanChainContainer_, tlbContainer_, this);
    // An edit made on a page refreshes the Program tab, the button states, the hint and the
    // changed mark.
    connect(pages_, &ConfigPages::setupChanged, this, [this] {
        RefreshFromSetup();
        ProgramPageChange();
        UpdateHint();
        UpdateChangedMark();
    });
    // The TLB page's read button reads entries from the target through the probe; without a link
    // or a controller it does nothing.
    pages_->TlbPage()->readTarget = [this] {
        if (!context_.targetComm || !context_.setupController)
            return;
        // The clock divisor comes from the communication settings, or 1 when there are none.
        const std::uint16_t divisor = context_.settings ? context_.settings->communication.clockDivisor : 1;
        Guard([&] { btnUpdateTLBClick(*context_.targetComm, *context_.setupController, divisor, context_.notifier); });
    };
    // Saving a scan chain setup makes its active device the addressed target.
    sc.onActiveDeviceSaved = [this](int index) {
        // The saved active device becomes both the context's selected target and the link's target
        // index.
        context_.selectedTarget = index;
        if (context_.targetComm)
            context_.targetComm->SetTargetIndex(index);
    };
}

void TBDMToFlashProgrammer::Guard(const std::function<void()> &handler)
{
    // Only ConversionError is caught and shown as an error box; any other exception passes on to
    // the caller.
    try {
        handler();
    } catch (const ConversionError &e) {
        context_.notifier.Error(e.what());
    }
}

// ---- StartupView ----

void TBDMToFlashProgrammer::HideOptionalTabs()
{
    // Found through their containers, so the right tabs are hidden whatever their index.
    programPage_->setTabVisible(programPage_->indexOf(scanChainContainer_), false);
    programPage_->setTabVisible(programPage_->indexOf(tlbContainer_), false);
}

void TBDMToFlashProgrammer::EnableSequenceTimer(bool enabled)
{
    // start() uses the interval set last through SetSequenceTimerInterval.
    if (enabled)
        sequenceTimer_->start();
    else
        sequenceTimer_->stop();
}

void TBDMToFlashProgrammer::SetGridHeadings()
{
    // The CPU, Flash and TLB pages set their grids' headings from GridHeadings
    // when they are built into the containers.
}

void TBDMToFlashProgrammer::CheckDefaultFileType(const std::string &type)
{
    // A type other than these three leaves all three items unchecked.
    s19Item_->setChecked(type == ".s19");
    elfItem_->setChecked(type == ".elf");
    hexItem_->setChecked(type == ".hex");
}

void TBDMToFlashProgrammer::SetSequenceTimerInterval(unsigned milliseconds)
{
    sequenceTimer_->setInterval(int(milliseconds));
}

void TBDMToFlashProgrammer::ShowHexPrefix(bool dollar)
{
    dollarItem_->setChecked(dollar);
    hex0xItem_->setChecked(!dollar);
}

// Index 0 is the Program tab, added first in the constructor.
void TBDMToFlashProgrammer::ShowProgramTab() { programPage_->setCurrentIndex(0); }

// ---- Program tab ----

void TBDMToFlashProgrammer::RefreshFromSetup()
{
    const SetupModel &s = context_.setup;
    // Names from the description files, shown as the CPU and Flash trees show them.
    cpuTypeEdit_->setText(configpages::ShowName(s.cpuTypeText));
    flashDeviceEdit_->setText(configpages::ShowName(s.flashDeviceText));
    targetRamEdit_->setText(QString::fromStdString(s.targetRamStartText));
    flashStartEdit_->setText(QString::fromStdString(s.flashStartText));
    miniIcacheEdit_->setText(QString::fromStdString(s.miniIcacheText));
    flashWidthEdit_->setText(QString::fromStdString(s.flashWidthMainText));
    flashChipsEdit_->setText(QString::fromStdString(s.flashChipsMainText));
    // "Protect" follows the flash selection, not the tab-change rule; when it
    // is off, its tooltip says why.
    QPushButton *protect = Button(ProgramButton::Protect);
    // Protect is set from the setup here, not by ComputeButtonStates, so tab changes leave it
    // alone.
    protect->setEnabled(s.protectEnabled);
    // The tooltip gives the reason in each of the three cases: enabled, no flash device chosen, or
    // a device without a protection sequence.
    if (s.protectEnabled)
        protect->setToolTip("Read and set the protection of the flash sectors");
    else if (s.flashDeviceText.empty())
        protect->setToolTip("Choose a flash device first (Flash tab)");
    else
        protect->setToolTip(configpages::ShowName(s.flashDeviceText) +
                            " has no protection sequence in flash.ini: its sectors cannot be protected from here");
    // The CPUs that run their driver from the mini instruction cache show its
    // address in place of the target RAM start.
    configForm_->setRowVisible(miniIcacheEdit_, s.miniIcacheVisible);
    // The mini-icache row and the target RAM row are never shown together.
    configForm_->setRowVisible(targetRamEdit_, !s.miniIcacheVisible);
    // An empty caption falls back to "Current configuration".
    configBox_->setTitle(s.configCaption.empty() ? QString("Current configuration")
                                                 : QString::fromStdString(s.configCaption));
    // A title in the setup replaces the base title; an empty one leaves the current title.
    if (!s.windowTitle.empty())
        ShowTitle(QString::fromStdString(s.windowTitle));
    // The multi-target check box and the CPU choice show and hide these tabs.
    programPage_->setTabVisible(programPage_->indexOf(scanChainContainer_), s.scanChainPageVisible);
    programPage_->setTabVisible(programPage_->indexOf(tlbContainer_), s.tlbPageVisible);
}

// Copies the text as typed into the setup field; the controller's exit handler checks and uses it.
void TBDMToFlashProgrammer::StoreEntry(QLineEdit *edit, std::string &field) { field = edit->text().toStdString(); }

void TBDMToFlashProgrammer::TargetRamStartEditExit()
{
    // Stored before the controller runs, since it reads the setup; the refresh afterwards shows
    // what the controller left there, even after a ConversionError that Guard reported.
    StoreEntry(targetRamEdit_, context_.setup.targetRamStartText);
    if (context_.setupController) {
        Guard([this] { context_.setupController->TargetRamStartEditExit(); });
        RefreshFromSetup();
    }
}

void TBDMToFlashProgrammer::edMiniIcacheExit()
{
    // Same order as the target RAM box: store, let the controller check, then show the result.
    StoreEntry(miniIcacheEdit_, context_.setup.miniIcacheText);
    if (context_.setupController) {
        Guard([this] { context_.setupController->edMiniIcacheExit(); });
        RefreshFromSetup();
    }
}

void TBDMToFlashProgrammer::ProgramPageChange()
{
    // Only buttons with a value are set; Protect's nullopt keeps the state RefreshFromSetup gave
    // it.
    const ButtonStates states = ComputeButtonStates(context_.setup);
    for (std::size_t i = 0; i < kProgramButtonCount; ++i)
        if (states.enabled[i])
            buttons_[i]->setEnabled(*states.enabled[i]);
}

// A program file dropped anywhere on the window opens Program with it.
bool TBDMToFlashProgrammer::TakesDroppedFiles()
{
    // Drops are taken only while Program is enabled and settings exist, since the path goes into
    // the settings' last program file.
    QPushButton *program = Button(ProgramButton::Program);
    return program && program->isEnabled() && context_.settings;
}

void TBDMToFlashProgrammer::dragEnterEvent(QDragEnterEvent *event)
{
    // Accepted only when the drag carries a file and Program would take it.
    if (TakesDroppedFiles() && !TOperationDialog::DroppedFile(event->mimeData()).isEmpty())
        event->acceptProposedAction();
}

void TBDMToFlashProgrammer::dropEvent(QDropEvent *event)
{
    const QString file = TOperationDialog::DroppedFile(event->mimeData());
    // Checked again at the drop, since the setup or settings may have changed during the drag.
    if (file.isEmpty() || !TakesDroppedFiles())
        return;
    event->acceptProposedAction();
    // The dropped path becomes the last program file before Program runs.
    context_.settings->lastFiles.program = file.toStdString();
    // After the drop has returned: the dragging program waits for it to end.
    QTimer::singleShot(0, this, [this] { ProgramFlashBtnClick(); });
}

void TBDMToFlashProgrammer::showEvent(QShowEvent *event)
{
    // The line edits would take a dropped file as its URL's text: a file drag
    // is the window's wherever it is, so it is met on the window's surface,
    // before the widget under the pointer sees it. Other drags (text) go on to
    // that widget.
    if (!surfaceWatched_ && windowHandle()) {
        // The window handle exists only once the window is shown, so the filter is installed here,
        // once.
        windowHandle()->installEventFilter(this);
        surfaceWatched_ = true;
    }
    QMainWindow::showEvent(event);
}

bool TBDMToFlashProgrammer::FileDragOnSurface(QEvent *event)
{
    // Returns true when a file drag or drop was dealt with here; other drags return false and go
    // on to the widget under the pointer.
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        // One cast serves both types, since a DragEnter event is also a DragMove event.
        auto *drag = static_cast<QDragMoveEvent *>(event);
        if (TOperationDialog::DroppedFile(drag->mimeData()).isEmpty())
            return false;
        if (TakesDroppedFiles())
            drag->acceptProposedAction();
        else
            drag->ignore();
        // Handled either way: a file drag Program cannot take is refused here rather than passed
        // to a line edit.
        return true;
    }
    case QEvent::Drop: {
        auto *drop = static_cast<QDropEvent *>(event);
        if (TOperationDialog::DroppedFile(drop->mimeData()).isEmpty())
            return false;
        // The drop itself is handled as one on the main window.
        dropEvent(drop);
        return true;
    }
    default:
        return false;
    }
}

bool TBDMToFlashProgrammer::eventFilter(QObject *watched, QEvent *event)
{
    // The window surface's file drags are handled before anything else.
    if (watched == windowHandle() && FileDragOnSurface(event))
        return true;
    // Focus entering the tab widget recomputes the button states, as a tab change does.
    if (watched == programPage_ && event->type() == QEvent::FocusIn)
        ProgramPageChange();
    // The dock's own close button does not trigger the View action, so the closed state is
    // remembered here.
    if (watched == logDock_ && event->type() == QEvent::Close)
        RememberLogOpen(false);
    // All events then go on to the base class, unfiltered.
    return QMainWindow::eventFilter(watched, event);
}

void TBDMToFlashProgrammer::RunButton(ProgramButton button)
{
    // An installed handler runs under Guard; the status is refreshed afterwards, since the handler
    // may have talked to the probe.
    const auto &action = actions.buttons[std::size_t(button)];
    if (action)
        Guard(action);
    UpdateConnectionStatus();
}

void TBDMToFlashProgrammer::BlankCheckBtnClick() { RunOperationButton(ProgramButton::BlankCheck); }
void TBDMToFlashProgrammer::EraseFlashBtnClick() { RunOperationButton(ProgramButton::Erase); }
void TBDMToFlashProgrammer::ProgramFlashBtnClick() { RunOperationButton(ProgramButton::Program); }
void TBDMToFlashProgrammer::VerifyBtnClick() { RunOperationButton(ProgramButton::Verify); }

void TBDMToFlashProgrammer::RunOperationButton(ProgramButton button)
{
    // An installed action takes the place of the built-in operation.
    if (actions.buttons[std::size_t(button)]) {
        RunButton(button);
        return;
    }
    Guard([&] {
        // Without an operation environment no operation runs.
        OperationEnv *env = context_.Operations();
        if (!env)
            return;
        switch (button) {
        case ProgramButton::Program: {
            // Each operation gets a host tied to its Operation, through which the sequence timer
            // feeds that operation's dialog.
            SequenceHost host = context_.OperationHost(Operation::Program);
            RunProgramOperation(this, *env, host);
            break;
        }
        case ProgramButton::Verify: {
            SequenceHost host = context_.OperationHost(Operation::Verify);
            RunVerifyOperation(this, *env, host);
            break;
        }
        case ProgramButton::Erase: {
            SequenceHost host = context_.OperationHost(Operation::Erase);
            RunEraseOperation(this, *env, host);
            break;
        }
        case ProgramButton::BlankCheck: {
            SequenceHost host = context_.OperationHost(Operation::BlankCheck);
            RunBlankCheckOperation(this, *env, host);
            break;
        }
        case ProgramButton::Checksum: {
            SequenceHost host = context_.OperationHost(Operation::Checksum);
            RunChecksumOperation(this, *env, host);
            break;
        }
        case ProgramButton::UploadFlash: {
            SequenceHost host = context_.OperationHost(Operation::Upload);
            RunUploadOperation(this, *env, host);
            break;
        }
        case ProgramButton::Fill: {
            SequenceHost host = context_.OperationHost(Operation::Fill);
            RunFillOperation(this, *env, host);
            break;
        }
        case ProgramButton::TargetMemory: {
            // The memory view talks to the probe itself; the timer runs with no operation to feed.
            SequenceHost host;
            host.enableTimer = [this](bool on) { EnableSequenceTimer(on); };
            RunTargetMemoryView(this, *env, host);
            break;
        }
        // Protect, Reset Target and Flash ID have handlers of their own; reaching here does
        // nothing.
        default:
            break;
        }
    });
}
void TBDMToFlashProgrammer::ChecksumBtnClick() { RunOperationButton(ProgramButton::Checksum); }
void TBDMToFlashProgrammer::ProtectBtnClick()
{
    if (actions.buttons[std::size_t(ProgramButton::Protect)])
        return RunButton(ProgramButton::Protect);
    // The leading "::" calls the free ProtectBtnClick, not this member of the same name; it calls
    // back with the controller to show the dialog modally.
    Guard([&] {
        if (OperationEnv *env = context_.Operations())
            ::ProtectBtnClick(*env, [this](ProtectController &controller) {
                TProtectDialogForm dialog(controller, this);
                // Lets F1 in the dialog open its help page through showHelp.
                TOperationDialog::AddHelpKey(&dialog);
                dialog.exec();
            });
    });
}
void TBDMToFlashProgrammer::FillBtnClick() { RunOperationButton(ProgramButton::Fill); }
void TBDMToFlashProgrammer::UploadFlashBtnClick() { RunOperationButton(ProgramButton::UploadFlash); }
void TBDMToFlashProgrammer::TargetMemoryBtnClick() { RunOperationButton(ProgramButton::TargetMemory); }
void TBDMToFlashProgrammer::ResetTargetBtnClick()
{
    if (actions.buttons[std::size_t(ProgramButton::ResetTarget)])
        RunButton(ProgramButton::ResetTarget);
    else
        Guard([this] { context_.ResetTarget(); });
    // After either path the status line shows what the reset found.
    UpdateConnectionStatus();
}
void TBDMToFlashProgrammer::FlashIDsBtnClick()
{
    if (actions.buttons[std::size_t(ProgramButton::FlashId)])
        return RunButton(ProgramButton::FlashId);
    Guard([&] {
        if (OperationEnv *env = context_.Operations())
            ::FlashIDsBtnClick(*env, [this](const FlashIdResult &result) {
                // Logged before the dialog opens, so the expected and read IDs stay in the log
                // after it is closed.
                AppendLog(QString::fromStdString("Flash ID: " + result.header + " - Manufacturer ID expected " +
                                                 result.expectedManufacturerText + ", read " +
                                                 result.readManufacturerText + "; Flash Device ID expected " +
                                                 result.expectedDeviceText + ", read " + result.readDeviceText));
                TReadFlashIDDlg dialog(result, this);
                TOperationDialog::AddHelpKey(&dialog);
                dialog.exec();
            });
    });
}

// ---- Menus ----

void TBDMToFlashProgrammer::OpenConfigFileClick()
{
    // An installed action takes the place of the built-in open dialog.
    if (actions.openConfigFile) {
        Guard(actions.openConfigFile);
        return;
    }
    // The dialog and the load are the configuration pages'; they refresh every
    // page and, through setupChanged, this window.
    if (!pages_)
        return;
    // Unsaved changes are offered for saving first; Cancel keeps the current setup.
    if (!KeepChanges())
        return;
    // The dialog starts in the program folder; only a successful load marks the setup clean.
    if (pages_->OpenConfigFileClick(this, context_.settings.get(), context_.paths.folder)) {
        MarkSetupClean();
        // The setup's configCaption is what goes into the recent list.
        if (context_.settings)
            RememberRecent(context_.setup.configCaption);
    }
}

void TBDMToFlashProgrammer::SaveConfigFileClick()
{
    // The result of SaveSetup is not needed here; the title shows whether the save took.
    SaveSetup();
}

void TBDMToFlashProgrammer::SaveAsConfigFileClick()
{
    // "Save ..." already asks where to save, starting at the current file; so
    // does this, under the name users look for.
    SaveConfigFileClick();
}

TBDMToFlashProgrammer::UnsavedAnswer TBDMToFlashProgrammer::AskUnsaved()
{
    // An installed answer takes the place of the question box.
    if (askUnsavedChanges)
        return askUnsavedChanges();
    // Save is the default button, so Enter saves.
    const auto b = QMessageBox::question(this, kCaption,
                                         "The configuration has changed since it was loaded or saved.\n"
                                         "Save it first?",
                                         QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel,
                                         QMessageBox::Save);
    // Any other result, including closing the box, counts as Cancel.
    return b == QMessageBox::Save ? UnsavedAnswer::Save
           : b == QMessageBox::Discard ? UnsavedAnswer::Discard
                                       : UnsavedAnswer::Cancel;
}

bool TBDMToFlashProgrammer::KeepChanges()
{
    if (!SetupChanged())
        return true;
    const UnsavedAnswer answer = AskUnsaved();
    // True lets the caller go on: nothing changed, Discard, or a Save that succeeded; a cancelled
    // or failed save stops it.
    return answer == UnsavedAnswer::Discard || (answer == UnsavedAnswer::Save && SaveSetup());
}

bool TBDMToFlashProgrammer::SaveSetup()
{
    // With an installed save action, success means the setup no longer differs from the snapshot
    // afterwards.
    if (actions.saveConfigFile) {
        Guard(actions.saveConfigFile);
        return !SetupChanged();
    }
    if (!pages_)
        return false;
    // A cancelled or failed save returns false and leaves the snapshot and the recent list
    // untouched.
    if (!pages_->SaveConfigFileClick(this, context_.settings.get(), context_.paths.folder))
        return false;
    MarkSetupClean();
    // The saved file moves to the front of the recent list.
    RememberRecent(context_.setup.configCaption);
    return true;
}

void TBDMToFlashProgrammer::Communications1Click()
{
    if (actions.communications) {
        Guard(actions.communications);
        return;
    }
    Guard([this] {
        // The dialog gets the current settings, the newer-OS flag and this machine's choices; the
        // context takes over whatever changed when it closes.
        const CommunicationsChange change =
            RunCommunicationsDialog(this, context_.CurrentCommSettings(), context_.newerOs, context_.notifier,
                                    MachineCommChoices(context_.paths.folder));
        context_.CommunicationsDialogClosed(change);
        UpdateConnectionStatus();
    });
}

void TBDMToFlashProgrammer::mTSMnuClick()
{
    if (actions.targetSpecific) {
        Guard(actions.targetSpecific);
        return;
    }
    Guard([this] {
        // The reset settings belong to the setup; the dialog's values are taken over
        // by its own rules when it is accepted.
        ResetSettings settings = ResetSettingsFrom(context_.setup);
        // The speed list belongs to the probe the communication method names.
        const int probeKind = ProbeKindForMethod(context_.CurrentCommSettings().commMethod);
        // Only an accepted dialog stores the settings back into the setup; Cancel leaves the setup
        // unchanged.
        if (RunTargetSpecificDialog(this, probeKind, context_.setup.cpuTypeCode, settings, context_.notifier))
            StoreResetSettings(context_.setup, settings);
    });
}

void TBDMToFlashProgrammer::ChangeHexPrefix(bool dollar)
{
    // Take what is in the box now, even if the user has not left it yet.
    StoreEntry(targetRamEdit_, context_.setup.targetRamStartText);
    // The check marks are set before the change, so they follow the click even when the conversion
    // reports an error.
    ShowHexPrefix(dollar);
    Guard([&] { context_.ChangeHexPrefix(dollar); });
    // The Program tab then shows the setup as the context left it.
    RefreshFromSetup();
}

void TBDMToFlashProgrammer::DollarHexPrefixClick() { ChangeHexPrefix(true); }
void TBDMToFlashProgrammer::N0x1Click() { ChangeHexPrefix(false); }

void TBDMToFlashProgrammer::ChooseFileType(const std::string &type)
{
    // Check marks first, then the context stores the new default type.
    CheckDefaultFileType(type);
    context_.ChangeDefaultFileType(type);
}

void TBDMToFlashProgrammer::s19Click() { ChooseFileType(".s19"); }
void TBDMToFlashProgrammer::elfClick() { ChooseFileType(".elf"); }
void TBDMToFlashProgrammer::hexClick() { ChooseFileType(".hex"); }

void TBDMToFlashProgrammer::About1Click()
{
    auto *box = new TAboutBox(this);
    // The box deletes itself once closed, so nothing keeps a pointer to it.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->exec();
}

namespace {

// The help page of each operation dialog (F1 there), by the dialog's name.
const char *DialogHelpPage(const QString &dialog)
{
    // A dialog whose object name is not listed gets the introduction page.
    static const std::pair<const char *, const char *> pages[] = {
        {"ProgramDialogForm", "program.html"},   {"VerifyDialogForm", "verify.html"},
        {"EraseDialogForm", "erase.html"},       {"BlankCheckDialogForm", "blank-check.html"},
        {"ChecksumDialogForm", "checksum.html"}, {"UploadFlashForm", "upload.html"},
        {"FillDialogForm", "fill.html"},         {"ReadMemoryDialog", "target-memory.html"},
        {"ProtectDialogForm", "protect.html"},   {"ReadFlashIDDlg", "flash-id.html"},
    };
    for (const auto &[name, page] : pages)
        if (dialog == name)
            return page;
    return "introduction.html";
}

} // namespace

void TBDMToFlashProgrammer::ShowDialogHelp(QDialog *dialog)
{
    // A window of the dialog's own: the modal dialog blocks every other window.
    auto *viewer = dialog->findChild<THelpViewer *>();
    // One viewer per dialog, found again among its children; a closed one deletes itself and a new
    // one is made next time.
    if (!viewer) {
        viewer = new THelpViewer(dialog);
        viewer->setAttribute(Qt::WA_DeleteOnClose);
    }
    // The page is chosen by the dialog's object name through DialogHelpPage.
    viewer->ShowPage(THelpViewer::PageOf(DialogHelpPage(dialog->objectName())));
    viewer->show();
    viewer->raise();
    viewer->activateWindow();
}

void TBDMToFlashProgrammer::Contents1Click()
{
    // F1 opens the page of the tab shown: the introduction for the Program tab,
    // the walkthrough (which sets up CPU, flash and chain) for the others.
    const int tab = programPage_->currentIndex();
    // The page is loaded only when the viewer is new or the tab changed since it was last opened;
    // otherwise the page shown is left as it is.
    if (!helpViewer_ || tab != helpTab_) {
        if (!helpViewer_) {
            helpViewer_ = new THelpViewer;
            helpViewer_->setAttribute(Qt::WA_DeleteOnClose);
        }
        // Index 0 is the Program tab; any other tab gets the walkthrough.
        helpViewer_->ShowPage(THelpViewer::PageOf(tab == 0 ? "introduction.html" : "walkthrough.html"));
        helpTab_ = tab;
    }
    // A minimized viewer is restored before being raised.
    if (helpViewer_->isMinimized())
        helpViewer_->showNormal();
    helpViewer_->show();
    helpViewer_->raise();
    helpViewer_->activateWindow();
}

// ---- Timer and close ----

void TBDMToFlashProgrammer::SequenceTimerTimer()
{
    using Clock = std::chrono::steady_clock;
    ++sequenceTimerRuns_;
    // A running operation is ticked again as soon as its target allows, whatever the interval
    // (1500 ms on serial links is meant for idle polling). Short waits are slept here, tick after
    // tick, for a timer is not that precise; the window's events get their turn at least once a
    // frame (16 ms).
    const Clock::time_point sliceEnd = Clock::now() + std::chrono::milliseconds(16);
    for (;;) {
        // A failure inside a tick is dropped; the next tick goes on.
        try {
            // The context advances the active operation by one step.
            context_.SequenceTimerTick();
        } catch (const std::exception &) {
        }
        // A negative delay means no tick is wanted now; a timer stopped during the tick also ends
        // the loop.
        const int delay = context_.NextTickDelay();  // microseconds
        if (delay < 0 || !sequenceTimer_->isActive())
            return;
        const std::chrono::microseconds wait(delay);
        // Example: a 500 µs delay with slice time left is slept and the next tick follows at once;
        // 1500 µs also sleeps, while 5000 µs goes on below.
        if (wait < std::chrono::milliseconds(2) && Clock::now() + wait < sliceEnd) {
            std::this_thread::sleep_for(wait);
            continue;
        }
        const int ms = delay / 1000;
        // Example: with the 1500 ms serial interval, 5000 µs gives ms = 5 and one single shot in 5
        // ms; with the 2 ms interval the regular timeout comes sooner, so nothing extra is
        // scheduled. At most one shot is pending at a time.
        if (ms < sequenceTimer_->interval() && !fastTickPending_) {
            fastTickPending_ = true;
            QTimer::singleShot(ms, Qt::PreciseTimer, this, [this] {
                fastTickPending_ = false;
                // Checked again when the shot fires, since the operation may have ended meanwhile.
                if (sequenceTimer_->isActive())
                    SequenceTimerTimer();
            });
        }
        // Delays too long to sleep here are left to the single shot or the regular timeout.
        return;
    }
}

void TBDMToFlashProgrammer::closeEvent(QCloseEvent *event)
{
    // Commit what is being typed, then nothing changed is lost without the user's word.
    if (QWidget *focus = focusWidget())
        focus->clearFocus();
    // Cancel in the unsaved-changes question, or a failed save, keeps the window open.
    if (!KeepChanges()) {
        event->ignore();
        return;
    }
    // The context is closed only after the user has agreed to close.
    context_.FormClose();
    // The help viewer is a separate top-level window, so it is closed here with the main window.
    if (helpViewer_)
        helpViewer_->close();
    event->accept();
}
