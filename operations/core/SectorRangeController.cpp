/*
 * Enables the From and To lists only for specific sectors, rebuilds them against flash_'s sector
 * count, and labels each sector with its addresses.
 */
#include "SectorRangeController.h"

#include "NumberEntry.h"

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

std::string SectorRangeController::SectorText(int n) const
{
    if (n < 1 || n > int(flash_.sectors.size()))
        return std::to_string(n);
    const OperationSector &s = flash_.sectors[std::size_t(n - 1)];
    auto hex = [&](std::uint64_t v) {
        return flash_.wide ? env.numbers.FormatHex(16, std::int64_t(v)) : env.numbers.FormatHex(8, std::uint32_t(v));
    };
    // The last address is start + size - 1 masked with flash_.Mask(). A wide flash shows 16 hex
    // digits, any other 8.
    return std::to_string(n) + " \u2014 " + hex(s.start) + "\u2013" + hex((s.start + s.size - 1) & flash_.Mask());
}
