#pragma once
// The CPU, Flash, Scan Chain and TLB Entries pages placed into the main
// window's tab sheets, kept in step with the setup model, plus the page-change
// check and the configuration-file menu items.
#include "SetupController.h"

#include <QObject>

#include <functional>
#include <string>

class QTabWidget;
class QWidget;
class Settings;
class TCpuPage;
class TFlashPage;
class TScanChainPage;
class TTlbPage;

class ConfigPages : public QObject {
    Q_OBJECT
public:
    // Builds the four pages into the given containers (each gets a layout holding
    // its page) and takes over the controller's change notification. `tabs` is
    // the page control holding the containers: leaving the CPU or TLB page is
    // checked (and refused by switching back), and the Scan Chain and TLB tabs
    // are shown or hidden as the setup says.
    ConfigPages(SetupController &controller, QTabWidget *tabs, QWidget *cpuContainer, QWidget *flashContainer,
                QWidget *scanChainContainer, QWidget *tlbContainer, QObject *parent = nullptr);
    // Gives the controller back the change handler it had before.
    ~ConfigPages() override;

    TCpuPage *CpuPage() const { return cpu_; }
    TFlashPage *FlashPage() const { return flash_; }
    TScanChainPage *ScanChainPage() const { return scanChain_; }
    TTlbPage *TlbPage() const { return tlb_; }

    // Shows the model in every page and the tab visibility; emits setupChanged.
    void RefreshAll();
    // Check and exit handling of `page` (a container) being left; false keeps the user on it.
    bool LeavePage(QWidget *page);

    // File menu "Open ..." and "Save ...": the dialogs, then the controller.
    // The main window's File menu leads here; this is the only implementation.
    // True when a file was loaded completely / written; false when the dialog was
    // cancelled or the file failed (the failure has been reported).
    bool OpenConfigFileClick(QWidget *parent, Settings *settings, const std::string &programFolder);
    bool SaveConfigFileClick(QWidget *parent, Settings *settings, const std::string &programFolder);
    // Opens `file` without the dialog (the File menu's recent setups).
    bool OpenConfigFile(const std::string &file, Settings *settings);

    // The file dialog of "Open ..." / "Save ...": returns the chosen file, empty
    // when cancelled. Unset: a QFileDialog (tests may replace it).
    struct FileDialogRequest {
        bool save = false;
        std::string title, folder, fileName, filter, defaultSuffix;
    };
    std::function<std::string(const FileDialogRequest &)> chooseFile;

signals:
    // The setup changed: the main window refreshes its Program tab (RefreshFromSetup)
    // and its button states.
    void setupChanged();

private:
    void TabChanged(int index);
    // Selects and focuses the grid cell a refused page check stopped at.
    void ShowRefusedCell();
    void ShowCell(const SetupController::GridCell &cell);
    std::string ChooseFile(QWidget *parent, const FileDialogRequest &request);

    SetupController &controller_;
    std::function<void()> previousOnChanged_;  // chained: runs after the pages' refresh
    QTabWidget *tabs_;
    QWidget *cpuContainer_, *flashContainer_, *scanChainContainer_, *tlbContainer_;
    QWidget *current_ = nullptr;
    bool switchingBack_ = false;
    bool refreshing_ = false;
    TCpuPage *cpu_ = nullptr;
    TFlashPage *flash_ = nullptr;
    TScanChainPage *scanChain_ = nullptr;
    TTlbPage *tlb_ = nullptr;
};
