/*
 * Exercises the TLB page of SetupController on a ConfigWorld. It covers copying the current
 * entries into the to-set list, the checks PageChanging runs on the to-set grid, and how
 * TLBPageExit turns grid text back into entries.
 */
#include "ConfigFixture.h"

#include <gtest/gtest.h>

TEST(TlbPage, AddCurrentEntries)
{
    ConfigWorld w;
    w.PickCpu("Freescale", "MPC8548");
    w.controller.btnAddTLBClick();
    EXPECT_EQ(w.notifier.Last(), "No current TLB entries to add. Please update the TLB Entries list and try again.");
    EXPECT_TRUE(w.model.tlbToSet.empty());

    w.model.tlbCurrent = {{0, 0x80000200, 1, 0x1000, 0x3F}, {5, 0x10000200, 0, 0x2000, 0}};
    // The current grid is built first. btnAddTLBClick then copies both the entries and their rows,
    // and keeps the to-set grid at 64 rows.
    w.controller.ShowCurrentTlbEntries();
    EXPECT_EQ(w.model.tlbCurrentGrid[1], (TlbGridRow{"5", "$10000200", "$0", "$2000", "$0000"}));
    w.controller.btnAddTLBClick();
    EXPECT_EQ(w.model.tlbToSet, w.model.tlbCurrent);
    EXPECT_EQ(w.model.tlbSetGrid.size(), 64u);
    EXPECT_EQ(w.model.tlbSetGrid[0], w.model.tlbCurrentGrid[0]);
    // Leaving the page reads the copied grid back into the very same entries.
    w.controller.TLBPageExit();
    EXPECT_EQ(w.model.tlbToSet, w.model.tlbCurrent);
}

TEST(TlbPage, PageCheck)
{
    using Grid = SetupController::GridCell::Grid;
    // Entry numbers 70 and -1 warn yet pass, while 64 passes without a message. The forms $, 0x,
    // plain and trailing d all parse. A blank or bad field refuses the page, and RefusedCell names
    // its row and column.
    struct Case {
        int row;
        TlbGridRow cells;
        bool allowed;
        const char *message;
        int badColumn;  // where a refusal stops; -1 when allowed
    } cases[] = {
        {0, {"70", "$1", "$1", "$1", "$1"}, true, "Invalid Entry Number 70", -1},
        {0, {"-1", "$1", "$1", "$1", "$1"}, true, "Invalid Entry Number -1", -1},
        {0, {"64", "$1", "0x1", "1", "1d"}, true, "", -1},
        {0, {"3", "$1", "", "$1", "$1"}, false, "Field is Blank. Entry Ignored", 2},
        {9, {"3", "$1", "$1", "zz", "$1"}, false, "zz is not a valid number. Entry Ignored", 3},
        {63, {"3", "$1", "$1", "$1", "0xG"}, false, "0xG is not a valid number. Entry Ignored", 4},
    };
    for (const Case &c : cases) {
        ConfigWorld w;
        w.PickCpu("Arm", "ARM1136");
        w.notifier.Clear();
        w.model.tlbSetGrid[c.row] = c.cells;
        EXPECT_EQ(w.controller.PageChanging(SetupController::Page::Tlb), c.allowed) << c.message;
        EXPECT_EQ(w.notifier.Last(), c.message);
        const SetupController::GridCell &cell = w.controller.RefusedCell();
        EXPECT_EQ(cell.grid, c.allowed ? Grid::None : Grid::TlbToSet) << c.message;
        EXPECT_EQ(cell.row, c.allowed ? -1 : c.row) << c.message;
        EXPECT_EQ(cell.column, c.badColumn) << c.message;
    }
}

TEST(TlbPage, PageExitKeepsTheLowTidByte)
{
    ConfigWorld w;
    w.PickCpu("Arm", "ARM1136");
    // $1FF keeps only its low byte, 0xFF, and a plain 30 is read as decimal.
    w.model.tlbSetGrid[0] = {"2", "$1000", "$1FF", "0x20", "30"};
    w.model.tlbSetGrid[2] = {"9", "$1", "$1", "$1", "$1"}; // after an empty row: not taken
    w.controller.TLBPageExit();
    ASSERT_EQ(w.model.tlbToSet.size(), 1u);
    EXPECT_EQ(w.model.tlbToSet[0], (TlbEntry{2, 0x1000, 0xFF, 0x20, 30}));
}
