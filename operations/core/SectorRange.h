#pragma once
// The From and To sector lists of the dialogs that work on a range of whole
// sectors: each list offers only what keeps From at or below To.
#include <vector>

struct SectorRange {
    std::vector<int> fromItems, toItems;  // sector numbers listed in From and To
    int fromIndex = 0, toIndex = 0;       // selected entries

    // Both lists 1 .. count; From on the first sector, To on the last.
    void Fill(int count);
    // The sector numbers selected (the first / last sector when nothing is).
    int From() const;
    int To(int count) const;
    // Entering From lists 1 .. To and selects the first; entering To lists From .. count
    // and selects the last.
    void FromEnter(int count);
    void ToEnter(int count);
};
