/*
 * Keeps the From and To lists of 1-based sector numbers so that From never lies above To.
 */
#include "SectorRange.h"

#include <algorithm>

void SectorRange::Fill(int count)
{
    fromItems.clear();
    for (int i = 1; i <= count; ++i)
        fromItems.push_back(i);
    toItems = fromItems;
    fromIndex = 0;
    // With no sectors both lists are empty, and toIndex stays 0 rather than -1.
    toIndex = std::max(0, count - 1);
}

int SectorRange::From() const
{
    return fromIndex >= 0 && fromIndex < int(fromItems.size()) ? fromItems[std::size_t(fromIndex)] : 1;
}

int SectorRange::To(int count) const
{
    return toIndex >= 0 && toIndex < int(toItems.size()) ? toItems[std::size_t(toIndex)] : count;
}

void SectorRange::FromEnter(int count)
{
    const int to = To(count);
    fromItems.clear();
    for (int i = 1; i <= to; ++i)
        fromItems.push_back(i);
    fromIndex = 0;
}

void SectorRange::ToEnter(int count)
{
    const int from = From();
    toItems.clear();
    for (int i = from; i <= count; ++i)
        toItems.push_back(i);
    // When From exceeds count the list is empty and toIndex is -1, so To() falls back to count.
    toIndex = int(toItems.size()) - 1;
}
