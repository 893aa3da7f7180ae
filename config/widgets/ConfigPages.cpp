/*
 * Builds the four configuration pages into their containers and keeps them in step with
 * SetupController. Any change from the controller or from a page leads to RefreshAll, which
 * refreshes every page, shows or hides the Scan Chain and TLB tabs from the model and then emits
 * setupChanged. Tab switches go through LeavePage, which asks the controller whether the page may
 * be left and then commits it. A refused switch returns to the old tab and puts the cursor in the
 * refused cell. The file dialogs for opening and saving configurations also live here.
 */
#include "ConfigPages.h"

#include "PageHelpers.h"
#include "SetupController.h"
#include "Settings.h"
#include "TCpuPage.h"
#include "TFlashPage.h"
#include "TScanChainPage.h"
#include "TTlbPage.h"

#include <QFileDialog>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

#include <filesystem>

using namespace configpages;

namespace {
template <class Page>
Page *Place(SetupController &controller, QWidget *container)
{
    // The page is created with the container as its Qt parent. It is added to the container's
    // existing layout, or to a new zero-margin vertical layout.
    auto *page = new Page(controller, container);
    QLayout *layout = container->layout();
    if (!layout) {
        layout = new QVBoxLayout(container);
        layout->setContentsMargins(0, 0, 0, 0);
    }
    layout->addWidget(page);
    return page;
}
} // namespace

ConfigPages::ConfigPages(SetupController &controller, QTabWidget *tabs, QWidget *cpuContainer,
                         QWidget *flashContainer, QWidget *scanChainContainer, QWidget *tlbContainer, QObject *parent)
    : QObject(parent), controller_(controller), tabs_(tabs), cpuContainer_(cpuContainer),
      flashContainer_(flashContainer), scanChainContainer_(scanChainContainer), tlbContainer_(tlbContainer)
{
    cpu_ = Place<TCpuPage>(controller, cpuContainer);
    flash_ = Place<TFlashPage>(controller, flashContainer);
    scanChain_ = Place<TScanChainPage>(controller, scanChainContainer);
    tlb_ = Place<TTlbPage>(controller, tlbContainer);
    // Whoever listened before (the main window's Program tab) keeps being told.
    previousOnChanged_ = std::move(controller.onChanged);
    // The destructor puts previousOnChanged_ back, so the controller never calls into a destroyed
    // ConfigPages.
    controller.onChanged = [this] {
        RefreshAll();
        if (previousOnChanged_)
            previousOnChanged_();
    };
    connect(cpu_, &TCpuPage::setupChanged, this, &ConfigPages::RefreshAll);
    connect(flash_, &TFlashPage::setupChanged, this, &ConfigPages::RefreshAll);
    connect(scanChain_, &TScanChainPage::setupChanged, this, &ConfigPages::RefreshAll);
    connect(tlb_, &TTlbPage::setupChanged, this, &ConfigPages::RefreshAll);
    if (tabs_) {
        // The tab shown at construction is recorded, so the first switch knows which page it is
        // leaving.
        current_ = tabs_->currentWidget();
        connect(tabs_, &QTabWidget::currentChanged, this, [this](int index) { TabChanged(index); });
    }
    RefreshAll();
}

ConfigPages::~ConfigPages() { controller_.onChanged = std::move(previousOnChanged_); }

void ConfigPages::RefreshAll()
{
    // A page's Refresh can lead back here through setupChanged or onChanged; the flag makes such a
    // nested call return at once.
    if (refreshing_)
        return;
    refreshing_ = true;
    cpu_->Refresh();
    flash_->Refresh();
    scanChain_->Refresh();
    tlb_->Refresh();
    if (tabs_) {
        const SetupModel &m = controller_.Model();
        const auto show = [&](QWidget *container, bool visible) {
            const int index = tabs_->indexOf(container);
            if (index >= 0) {
                tabs_->setTabVisible(index, visible);
                // The tab is disabled as well as hidden, so a hidden page cannot be entered.
                tabs_->setTabEnabled(index, visible);
            }
        };
        show(scanChainContainer_, m.scanChainPageVisible);
        show(tlbContainer_, m.tlbPageVisible);
    }
    refreshing_ = false;
    emit setupChanged();
}

bool ConfigPages::LeavePage(QWidget *page)
{
    SetupController::Page which = SetupController::Page::Other;
    if (page == cpuContainer_)
        which = SetupController::Page::Cpu;
    else if (page == flashContainer_)
        which = SetupController::Page::Flash;
    else if (page == tlbContainer_)
        which = SetupController::Page::Tlb;
    else if (page == scanChainContainer_)
        which = SetupController::Page::ScanChain;
    // Containers that match no page map to Page::Other, and the controller decides for them too.
    // The Scan Chain page has no exit step.
    if (!controller_.PageChanging(which))
        return false;
    Guard(controller_.GetNotifier(), [&] {
        if (which == SetupController::Page::Cpu)
            controller_.CPUPageExit();
        else if (which == SetupController::Page::Flash)
            controller_.FlashEEPROMPageExit();
        else if (which == SetupController::Page::Tlb)
            controller_.TLBPageExit();
    });
    return true;
}

void ConfigPages::TabChanged(int index)
{
    // setCurrentWidget below fires currentChanged again; this flag keeps that call from checking a
    // page a second time.
    if (switchingBack_)
        return;
    QWidget *entering = tabs_->widget(index);
    if (current_ && current_ != entering && !LeavePage(current_)) {
        switchingBack_ = true;
        tabs_->setCurrentWidget(current_);
        switchingBack_ = false;
        ShowRefusedCell();
        return;
    }
    current_ = entering;
    RefreshAll();
}

void ConfigPages::ShowRefusedCell() { ShowCell(controller_.RefusedCell()); }

void ConfigPages::ShowCell(const SetupController::GridCell &cell)
{
    using Grid = SetupController::GridCell::Grid;
    // Any other grid value gives nullptr, and nothing is done. The row and column are checked
    // against the widget's actual size.
    QTableWidget *grid = cell.grid == Grid::SimRegisters ? cpu_->CPURegistersGrid()
                         : cell.grid == Grid::Memory     ? cpu_->WriteToMemoryGrid()
                         : cell.grid == Grid::TlbToSet   ? tlb_->SetGrid()
                                                         : nullptr;
    if (!grid || cell.row < 0 || cell.row >= grid->rowCount() || cell.column < 0 || cell.column >= grid->columnCount())
        return;
    // The cell is current, in view and open for typing the corrected value.
    grid->setCurrentCell(cell.row, cell.column);
    QTableWidgetItem *item = grid->item(cell.row, cell.column);
    if (item)
        grid->scrollToItem(item);
    grid->setFocus(Qt::OtherFocusReason);
    // editItem is called only for editable items, so a read-only column is just selected.
    if (item && (item->flags() & Qt::ItemIsEditable))
        grid->editItem(item);
}

std::string ConfigPages::ChooseFile(QWidget *parent, const FileDialogRequest &request)
{
    // When the chooseFile hook is set it replaces the dialog entirely.
    if (chooseFile)
        return chooseFile(request);
    QFileDialog dialog(parent, Q(request.title), Q(request.folder.empty() ? "." : request.folder), Q(request.filter));
    dialog.setAcceptMode(request.save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(request.save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    if (!request.defaultSuffix.empty())
        dialog.setDefaultSuffix(Q(request.defaultSuffix));
    // "*.crv" is the name suggested for a new file, so it is not preselected. Otherwise only the
    // file-name part is preselected.
    if (!request.fileName.empty() && request.fileName != "*.crv")
        dialog.selectFile(Q(std::filesystem::path(request.fileName).filename().string()));
    // An empty result means the dialog was cancelled, and every caller treats it that way.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return S(dialog.selectedFiles().front());
}

bool ConfigPages::OpenConfigFileClick(QWidget *parent, Settings *settings, const std::string &programFolder)
{
    // Starts in the folder of the configuration used last (a name without a
    // folder lives in the program folder).
    const std::string last = settings ? settings->ReadConfigurationFile() : std::string();
    const std::string file = ChooseFile(parent, {false, "Open", ConfigDialogFolder(programFolder, last), "*.crv",
                                                 "Configuration Files (*.crv *.CRV)", ""});
    if (file.empty())
        return false;
    return OpenConfigFile(file, settings);
}

bool ConfigPages::OpenConfigFile(const std::string &file, Settings *settings)
{
    bool ok = false;
    // RefreshAll runs whether or not the open succeeded, so the pages always show the model as it
    // now is.
    Guard(controller_.GetNotifier(), [&] { ok = controller_.OpenConfigFile(file, settings); });
    RefreshAll();
    return ok;
}

bool ConfigPages::SaveConfigFileClick(QWidget *parent, Settings *settings, const std::string &programFolder)
{
    // Commit what the user is typing in a grid before the pages are read.
    if (QWidget *focus = parent ? parent->focusWidget() : nullptr)
        focus->clearFocus();
    // The current configuration's name, or the program folder for a new one.
    const std::string name = controller_.SaveDialogFileName();
    // With no saved name, the dialog starts in the program folder and suggests "*.crv".
    const bool fresh = name.empty() || name == "*.crv";
    const std::string folder = fresh ? programFolder : ConfigDialogFolder(programFolder, name);
    const std::string file =
        ChooseFile(parent, {true, "Save", folder, fresh ? std::string("*.crv") : name, "ConfigurationFile (*.crv)", "crv"});
    if (file.empty())
        return false;
    bool ok = false;
    Guard(controller_.GetNotifier(), [&] { ok = controller_.SaveConfigFile(file, settings); });  // reports its own failure
    RefreshAll();
    // Refused for a cell of the CPU page: the user is taken to it.
    const SetupController::GridCell cell = controller_.RefusedCell();
    if (!ok && cell.grid != SetupController::GridCell::Grid::None && tabs_) {
        // The switch passes through TabChanged and may be refused by the page being left. The cell
        // is shown only when the CPU page really became current.
        tabs_->setCurrentWidget(cpuContainer_);
        if (tabs_->currentWidget() == cpuContainer_)
            ShowCell(cell);
    }
    return ok;
}
