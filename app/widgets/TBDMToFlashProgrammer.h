#pragma once
// The main window: page control with the Program, CPU, Flash, Scan Chain and TLB
// Entries tabs, the operation buttons, the menus, the sequence timer and the
// help viewer. Thin: the start-up and every decision live in AppContext.
#include "AppContext.h"

#include <QMainWindow>
#include <QPointer>

#include <array>
#include <functional>

class ConfigPages;
class QAction;
class QDialog;
class QDockWidget;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QProgressDialog;
class QFormLayout;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QTimer;
#include "THelpViewer.h"

class TBDMToFlashProgrammer : public QMainWindow, private StartupView {
    Q_OBJECT
public:
    static constexpr const char *kCaption = "Corvane Flash Memory Programmer";

    explicit TBDMToFlashProgrammer(AppContext &context, QWidget *parent = nullptr);
    ~TBDMToFlashProgrammer() override;

    // Runs the start-up; Terminate means the program must end (exit status 1).
    AppContext::StartupResult FormCreate();

    AppContext &Context() { return context_; }

    // What the buttons and the menu items lead to, set as the subsystems are
    // built in (an empty action does nothing).
    struct Actions {
        std::array<std::function<void()>, kProgramButtonCount> buttons;
        std::function<void()> openConfigFile, saveConfigFile, communications, targetSpecific;
    } actions;

    // Tab sheets of the pages built elsewhere (CPU, Flash, Scan Chain, TLB Entries):
    // each is the page's container, without a layout until the page is built in.
    QWidget *CpuPageContainer() const { return cpuContainer_; }
    QWidget *FlashPageContainer() const { return flashContainer_; }
    QWidget *ScanChainPageContainer() const { return scanChainContainer_; }
    QWidget *TlbPageContainer() const { return tlbContainer_; }
    QTabWidget *ProgramPage() const { return programPage_; }
    // The CPU, Flash, Scan Chain and TLB Entries pages, built into the tab sheets
    // after the start-up (null before, or when the start-up ended early). Its
    // Open/Save dialogs are the File menu's; `chooseFile` there replaces them in tests.
    ConfigPages *Pages() const { return pages_; }
    QPushButton *Button(ProgramButton b) const { return buttons_[std::size_t(b)]; }
    QTimer *SequenceTimer() const { return sequenceTimer_; }
    // How often the sequence timer's slot ran (a run may tick a running operation many times).
    unsigned SequenceTimerRuns() const { return sequenceTimerRuns_; }
    THelpViewer *HelpViewer() const { return helpViewer_; }

    // Copies the setup model's Program-tab fields into the configuration box.
    void RefreshFromSetup();

    // True when the setup differs from what was last loaded or saved.
    bool SetupChanged() const;
    // Asked when the window is closed with unsaved setup changes. Unset: a message box.
    enum class UnsavedAnswer { Save, Discard, Cancel };
    std::function<UnsavedAnswer()> askUnsavedChanges;

    // The message log: every message box text, operation results and probe
    // connection changes, time-stamped. Shown and hidden from the View menu.
    void AppendLog(const QString &text);
    // Also handed every log line as it is added (unattended runs print them).
    std::function<void(const QString &line)> logMirror;
    QPlainTextEdit *MessageLog() const { return logView_; }
    QDockWidget *MessageLogDock() const { return logDock_; }
    // The line on the Program tab that tells a newcomer the next step.
    QLabel *HintLine() const { return hintLine_; }
    // The status bar's probe connection text.
    // The status bar's probe text, brought up to date first.
    QString ConnectionStatus();
    // Recently opened or saved setups, newest first (File menu).
    QStringList RecentSetups() const;

public slots:
    void BlankCheckBtnClick();
    void EraseFlashBtnClick();
    void ProgramFlashBtnClick();
    void VerifyBtnClick();
    void ChecksumBtnClick();
    void ProtectBtnClick();
    void FillBtnClick();
    void UploadFlashBtnClick();
    void TargetMemoryBtnClick();
    void ResetTargetBtnClick();
    void FlashIDsBtnClick();

    void OpenConfigFileClick();
    void SaveConfigFileClick();
    void SaveAsConfigFileClick();
    void Communications1Click();
    void DollarHexPrefixClick();
    void N0x1Click();
    void s19Click();
    void elfClick();
    void hexClick();
    void mTSMnuClick();
    void About1Click();
    void Contents1Click();

    void TargetRamStartEditExit();
    void edMiniIcacheExit();

    void ProgramPageChange();
    void SequenceTimerTimer();

protected:
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    // A program file dropped on the window opens the Program dialog with it.
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    // StartupView
    void HideOptionalTabs() override;
    void EnableSequenceTimer(bool enabled) override;
    void SetGridHeadings() override;
    void CheckDefaultFileType(const std::string &type) override;
    void SetSequenceTimerInterval(unsigned milliseconds) override;
    void ShowHexPrefix(bool dollar) override;
    void ShowProgramTab() override;

    void BuildProgramTab();
    void BuildMenus();
    void RunButton(ProgramButton button);
    // Program, Verify, Erase: the button's action when one is set, else the operation.
    void RunOperationButton(ProgramButton button);
    bool TakesDroppedFiles();
    bool FileDragOnSurface(QEvent *event);
    // Event-handler boundary: a conversion error shows the framework's text.
    void Guard(const std::function<void()> &handler);
    void ChooseFileType(const std::string &type);
    void BuildConfigPages();
    void ChangeHexPrefix(bool dollar);
    void StoreEntry(QLineEdit *edit, std::string &field);
    void BuildMessageLog();
    void ShowTitle(const QString &title);
    void MarkSetupClean();
    void UpdateChangedMark();
    void UpdateHint();
    void UpdateConnectionStatus();
    // Writes whether the message log is open to the settings.
    void RememberLogOpen(bool open);
    // F1 in an operation dialog: its help page in a window of the dialog's own.
    static void ShowDialogHelp(QDialog *dialog);
    static constexpr const char *kLogOpenKey = "MessageLogOpen";
    void ProbeWait(bool waiting);
    // Saves through the File menu's dialog; true when written.
    bool SaveSetup();
    // Before the setup is replaced or the window closes: Save / Discard / Cancel
    // when it has unsaved changes. True when the caller may go on.
    bool KeepChanges();
    UnsavedAnswer AskUnsaved();
    void RememberRecent(const std::string &file);
    void RebuildRecentMenu();

    AppContext &context_;
    QTabWidget *programPage_ = nullptr;
    QWidget *cpuContainer_ = nullptr, *flashContainer_ = nullptr, *scanChainContainer_ = nullptr,
            *tlbContainer_ = nullptr;
    QGroupBox *configBox_ = nullptr;
    QFormLayout *configForm_ = nullptr;
    QLineEdit *cpuTypeEdit_ = nullptr, *flashDeviceEdit_ = nullptr, *targetRamEdit_ = nullptr,
              *flashStartEdit_ = nullptr, *miniIcacheEdit_ = nullptr, *flashWidthEdit_ = nullptr,
              *flashChipsEdit_ = nullptr;
    std::array<QPushButton *, kProgramButtonCount> buttons_{};
    QAction *dollarItem_ = nullptr, *hex0xItem_ = nullptr;
    QAction *s19Item_ = nullptr, *elfItem_ = nullptr, *hexItem_ = nullptr;
    QTimer *sequenceTimer_ = nullptr;
    bool fastTickPending_ = false;  // a tick sooner than the interval is scheduled
    bool surfaceWatched_ = false;   // file drags are seen on the window's surface
    unsigned sequenceTimerRuns_ = 0;
    QPointer<THelpViewer> helpViewer_;
    int helpTab_ = -1;  // the tab whose page the viewer was last opened on
    ConfigPages *pages_ = nullptr;

    QString baseTitle_ = kCaption;   // title without the changed mark
    std::string cleanFingerprint_;   // the setup as last loaded or saved
    QLabel *hintLine_ = nullptr;
    QDockWidget *logDock_ = nullptr;
    QPlainTextEdit *logView_ = nullptr;
    QLabel *statusLabel_ = nullptr;
    QString lastConnectionStatus_;
    QPointer<QProgressDialog> probeWait_;  // shown while a command waits long for the probe
    QMenu *recentMenu_ = nullptr;
    QTimer *changeCheck_ = nullptr;
    QMetaObject::Connection focusWatch_;
};
