// The TLB Entries page: the table to set, its grid and the page check.
#include "Notifier.h"
#include "NumberEntry.h"
#include "PlainInteger.h"
#include "SetupController.h"

// The entry number is written in decimal, and the other columns use numbers_.FormatHex.
// TLBPageExit parses this same text back.
TlbGridRow SetupController::TlbRow(const TlbEntry &e) const
{
    return {std::to_string(e.entry), numbers_.FormatHex(4, e.word1), numbers_.FormatHex(1, e.tid),
            numbers_.FormatHex(4, e.word2), numbers_.FormatHex(4, e.word3)};
}

void SetupController::ShowCurrentTlbEntries()
{
    // The upper grid is rebuilt from scratch, one row per entry of tlbCurrent.
    model_.tlbCurrentGrid.clear();
    for (const TlbEntry &e : model_.tlbCurrent)
        model_.tlbCurrentGrid.push_back(TlbRow(e));
    Changed();
}

void SetupController::ShowTlbSetGrid()
{
    // The grid is reset to 64 empty rows first, so entries of tlbToSet beyond 64 are not shown. No
    // Changed() notification is sent here.
    model_.tlbSetGrid.assign(SetupModel::kTlbSetGridRows, TlbGridRow{});
    for (std::size_t i = 0; i < model_.tlbToSet.size() && i < model_.tlbSetGrid.size(); ++i)
        model_.tlbSetGrid[i] = TlbRow(model_.tlbToSet[i]);
}

void SetupController::btnAddTLBClick()
{
    SetupModel &m = model_;
    if (m.tlbCurrent.empty()) {
        notifier_.Message("No current TLB entries to add. Please update the TLB Entries list and try again.");
        m.tlbToSet.clear();
    } else {
        m.tlbToSet = m.tlbCurrent;
    }
    // The grid to set keeps its 64 entry rows; rows past the copied ones stay as they were.
    m.tlbSetGrid.resize(SetupModel::kTlbSetGridRows);
    for (std::size_t i = 0; i < m.tlbCurrent.size() && i < m.tlbSetGrid.size(); ++i)
        m.tlbSetGrid[i] = i < m.tlbCurrentGrid.size() ? m.tlbCurrentGrid[i] : TlbRow(m.tlbCurrent[i]);
    Changed();
}

void SetupController::TLBPageExit()
{
    SetupModel &m = model_;
    m.tlbToSet.clear();
    for (const TlbGridRow &row : m.tlbSetGrid) {
        // Reading stops at the first row with an empty entry column, so rows after a gap are
        // dropped from tlbToSet.
        if (row[0].empty())
            break;
        TlbEntry e;
        e.entry = PlainStrToInt(row[0]);
        e.word1 = static_cast<std::uint32_t>(numbers_.ParseNumber(row[1]));
        e.tid = static_cast<std::uint8_t>(numbers_.ParseNumber(row[2]) & 0xFF);
        e.word2 = static_cast<std::uint32_t>(numbers_.ParseNumber(row[3]));
        e.word3 = static_cast<std::uint32_t>(numbers_.ParseNumber(row[4]));
        m.tlbToSet.push_back(e);
    }
    Changed();
}

bool SetupController::CheckTlbPage()
{
    for (std::size_t r = 0; r < model_.tlbSetGrid.size(); ++r) {
        const TlbGridRow &row = model_.tlbSetGrid[r];
        // Unlike TLBPageExit, empty rows are skipped here and checking continues past them.
        if (row[0].empty())
            continue;
        std::int32_t entry = -1;
        if (!TryPlainStrToInt(row[0], entry) || entry < 0 || entry > 64) {
            // Reported, but the page may still be left.
            notifier_.Message("Invalid Entry Number " + row[0]);
            continue;
        }
        for (int c = 1; c <= 4; ++c) {
            // refusedCell_ is set before each parse, so on a refusal it names the cell that
            // failed, for ShowRefusedCell.
            refusedCell_ = {GridCell::Grid::TlbToSet, static_cast<int>(r), c};
            numbers_.ParseNumber(row[c]);
            if (!numbers_.LastEntryValid())
                return false;
        }
    }
    return true;
}
