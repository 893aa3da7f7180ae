#include "SectorRangeController.h"

void SectorRangeController::RangeChoiceClick()
{
    SetEnabled(Control::From, specificSectors);
    SetEnabled(Control::To, specificSectors);
    Changed();
}

void SectorRangeController::FromEnter()
{
    range.FromEnter(int(flash_.sectors.size()));
    Changed();
}

void SectorRangeController::ToEnter()
{
    range.ToEnter(int(flash_.sectors.size()));
    Changed();
}
