#pragma once
#include "SetupModel.h"

#include <functional>
#include <string>
#include <vector>

class IniFile;
class Notifier;
class NumberEntry;
class Settings;
class TLargeIniFile;
struct DeviceCatalog;

// IR and bypass lengths of an unknown scan chain device: the probe takes them
// as 16-bit numbers and refuses 0.
constexpr bool IsValidChainLength(std::int64_t bits) { return bits >= 1 && bits <= 0xFFFF; }

// The logic behind the CPU, Flash, Scan Chain and TLB pages and the
// configuration files. It edits the SetupModel; widgets show the model and call
// the handlers below with the user's actions. Messages go through the Notifier.
// Handlers may raise ConversionError (a malformed "$" entry or description-file
// integer); the caller shows its text, as for any event handler.
class SetupController {
public:
    enum class Page { Program, Cpu, Flash, ScanChain, Tlb, Other };

    SetupController(SetupModel &model, const TLargeIniFile &cpuIni, const TLargeIniFile &flashIni,
                    const DeviceCatalog &cpuCatalog, const DeviceCatalog &flashCatalog, NumberEntry &numbers,
                    Notifier &notifier);

    SetupModel &Model() { return model_; }
    const DeviceCatalog &CpuCatalog() const { return cpuCatalog_; }
    const DeviceCatalog &FlashCatalog() const { return flashCatalog_; }
    const TLargeIniFile &CpuIni() const { return cpuIni_; }
    const TLargeIniFile &FlashIni() const { return flashIni_; }
    NumberEntry &Numbers() { return numbers_; }
    Notifier &GetNotifier() { return notifier_; }

    // True for the CPU types with 64-bit addresses (94, 95, 140).
    bool WideAddresses() const;
    static bool IsWideType(int cpuType) { return cpuType == 94 || cpuType == 95 || cpuType == 140; }

    // ---- CPU page ----
    // Tree selection: vendor node when chip is empty; nothing when both are empty.
    void SelectCpuNode(const std::string &vendor, const std::string &chip);
    void CPUOutlineClick();
    void NewCpu();
    void CPUPageExit();
    void TargetRamStartEditExit();
    void edMiniIcacheExit();
    // Page-change check for the page being left; false keeps the user on it.
    bool PageChanging(Page leaving);
    // The grid cell at which the last page check stopped (grid None when it passed),
    // so the page can show the user where the problem is. Rows count from 0 (the
    // first row under the titles), as the model's grids do.
    struct GridCell {
        enum class Grid { None, SimRegisters, Memory, TlbToSet };
        Grid grid = Grid::None;
        int row = -1;
        int column = -1;
    };
    const GridCell &RefusedCell() const { return refusedCell_; }

    // ---- Flash page ----
    void SelectFlashNode(const std::string &vendor, const std::string &device);
    void FlashOutlineClick();
    void FlashWidthComboBoxChange();
    void FlashChipsPerSectorComboBoxChange();
    void FlashStartsAtEditExit();
    void FlashEEPROMPageExit();

    // ---- TLB page (grid side; reading the target lives in TargetActions) ----
    void btnAddTLBClick();
    void TLBPageExit();
    // Fills the upper grid from the current table.
    void ShowCurrentTlbEntries();

    // ---- Hex prefix menu: re-display after NumberEntry's prefix changed ----
    void HexPrefixChanged();

    // ---- Configuration files ----
    // Name of the file last chosen in the open dialog (messages name it).
    std::string configDialogFileName;
    // Applies a configuration file; false when the load ended early. Never raises:
    // a conversion error before the strictly converted part is shown and ends the load.
    bool ReadConfigFile(const std::string &fileName);
    // Open after the dialog: existence check, load twice, remember the name in the
    // settings when the setup loaded.
    bool OpenConfigFile(const std::string &fileName, Settings *settings);
    // Save after the dialog chose `fileName`. False when the file could not be
    // written or an entry would not load back (nothing is written then); only a
    // saved file becomes the caption and the remembered setup.
    bool SaveConfigFile(const std::string &fileName, Settings *settings);
    // Dialog helpers: the save dialog's initial file name ("*.crv" or the caption).
    std::string SaveDialogFileName() const;
    // Told the active chain device number when a configuration is saved.
    std::function<void(int)> onActiveDeviceSaved;

    // ---- Scan chain page ----
    void xbMultiTargetClick(bool checked);
    void cbManufacturerChange();
    void lbScanChainDevices2Click(int line);
    void lbScanChainDevicesClickCheck(int line);
    void btnAddClick();
    void btnInsertClick();
    void btnModifyClick();
    void btnRemoveClick();
    void xbProgramClick(bool checked);
    // Type bytes of the chain devices for the probe: catalog CPU type for a known
    // device, 0xFF for "Unknown" and for a name the catalog does not know.
    std::vector<std::uint8_t> ScanChainTypeBytes();
    // Before anything is sent for the chain: false, with a message naming the
    // device, for a named device cpu.ini does not know or an unknown device
    // without usable lengths (the probe would refuse them half-way).
    bool CheckScanChain();

    // Shown after every action that changed the model (widgets refresh from it).
    std::function<void()> onChanged;

private:
    bool ReadConfigFileSteps(const std::string &fileName);
    // False (with a message naming the field) when an address entry would not load back.
    bool EntriesLoadBack(const std::string &fileName);
    void Changed();
    std::int64_t ParseAddress(const std::string &text);
    std::string FormatAddress(std::uint64_t value);
    // Sector table into the grid; returns the end address.
    std::uint64_t FillSectorGrid(const std::string &device, std::int64_t chips, std::uint64_t start);
    void UpdateProtectButton();
    bool ResolveCpu(const std::string &vendor, const std::string &chip, bool report);
    void ParseMemoryRow(const MemoryGridRow &row, MemoryAction &action);
    bool CheckCpuPage();
    bool CheckTlbPage();
    std::string MemoryCell0(const MemoryAction &a) const;
    void ShowMemoryList();
    void ShowTlbSetGrid();
    TlbGridRow TlbRow(const TlbEntry &e) const;
    // Scan chain internals.
    void ShowDeviceLine(int i, bool marked);
    void ShowDeviceProperties(int i);
    void SelectCpuFromChain(const std::string &cpu);
    void ClearChainMarks();
    bool BoxDescribesADevice();

    SetupModel &model_;
    const TLargeIniFile &cpuIni_;
    const TLargeIniFile &flashIni_;
    const DeviceCatalog &cpuCatalog_;
    const DeviceCatalog &flashCatalog_;
    NumberEntry &numbers_;
    Notifier &notifier_;
    GridCell refusedCell_;
};

// Initial folder of the configuration-file dialogs: the folder of the stored
// configuration file when it names one, otherwise the program folder.
std::string ConfigDialogFolder(const std::string &programFolder, const std::string &stored);
