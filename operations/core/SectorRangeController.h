#pragma once
// Base of the dialogs that work on the entire chip or on a range of whole
// sectors (Erase, Blank Check, Checksum): the choice between the two and the
// From and To lists over the sectors of the flash read when the dialog shows.
#include "FlashWork.h"
#include "OperationController.h"
#include "SectorRange.h"

#include <string>

class SectorRangeController : public OperationController {
public:
    using OperationController::OperationController;

    // Radio group: the entire chip (false) or specific sectors (true).
    bool specificSectors = false;
    SectorRange range;                    // the From and To boxes

    void FromEnter();
    void ToEnter();
    // How the lists show sector n: "3 — 0x00008000–0x0000FFFF".
    std::string SectorText(int n) const;
    const FlashSetup &Flash() const { return flash_; }

protected:
    // The choice was clicked: From and To can be used only for specific sectors.
    void RangeChoiceClick();

    FlashSetup flash_;
};
