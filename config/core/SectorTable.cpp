/*
 * Lays out a flash device's sectors from flash.ini and turns the layout into grid rows.
 * ComputeSectorTable reads SectorCount and the size keys, multiplies each size by the chips per
 * word, and chains the start addresses, stopping at the top of the address space. SectorGridRows
 * numbers each sector from 1, sizes it with SectorSizeText and formats its start in hex through
 * NumberEntry.
 */
#include "SectorTable.h"

#include "NumberEntry.h"
#include "TLargeIniFile.h"

SectorLayout ComputeSectorTable(const TLargeIniFile &flashIni, const std::string &device, std::int64_t chipsPerWord,
                                std::uint64_t start, bool wideAddresses)
{
    SectorLayout layout;
    const std::int32_t count = flashIni.ReadInteger(device, "SectorCount", 0);
    if (count > kMaxSectors) {
        layout.tooMany = true;
        layout.endAddress = start;
        return layout;
    }
    const std::uint64_t top = wideAddresses ? ~std::uint64_t(0) : 0xFFFFFFFFull;
    // A negative chips-per-word count is taken as 0, which makes every sector size 0.
    const auto times = [&](std::int32_t s) {
        // Sizes are taken as unsigned 32-bit byte counts of one chip.
        return std::uint64_t(std::uint32_t(s)) * std::uint64_t(chipsPerWord < 0 ? 0 : chipsPerWord);
    };
    std::uint64_t size = times(flashIni.ReadInteger(device, "SectorSize", 0));
    // Narrow addresses keep only the low 32 bits of start: 0x100000010 becomes 0x10.
    std::uint64_t address = start & top;
    for (std::int32_t k = 1; k <= count; ++k) {
        const std::int32_t s = flashIni.ReadInteger(device, "SectorSize" + std::to_string(k), 0);
        if (s != 0)
            size = times(s);
        layout.sectors.push_back({size, address});
        // Example (narrow): address 0xFFFF0000 with size 0x20000 exceeds top minus address
        // (0xFFFF), so the address stays at 0xFFFFFFFF.
        address = (size > top - address) ? top : address + size;
    }
    layout.endAddress = address;
    return layout;
}

std::string SectorSizeText(std::uint64_t size)
{
    // Division rounds down: 1536 bytes shows as "1K".
    return size >= 1024 ? std::to_string(size / 1024) + "K" : std::to_string(size);
}

std::vector<SectorGridRow> SectorGridRows(const SectorLayout &layout, const NumberEntry &numbers, bool wideAddresses)
{
    std::vector<SectorGridRow> rows;
    rows.reserve(layout.sectors.size());
    int k = 1;
    for (const Sector &s : layout.sectors)
        rows.push_back({std::to_string(k++), SectorSizeText(s.size),
                        numbers.FormatHex(wideAddresses ? 16 : 8, static_cast<std::int64_t>(s.start))});
    return rows;
}
