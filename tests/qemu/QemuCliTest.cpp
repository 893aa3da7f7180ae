// romwrite-cli end to end on QEMU's boards through the GDB-remote probe library:
// every result is checked against QEMU's own flash file, never against a model
// of ours.
#include "QemuCli.h"
#include "SRecords.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace {

class QemuCliBoards : public ::testing::TestWithParam<QemuBoard> {
protected:
    void SetUp() override
    {
        if (const std::string why = QemuMissing(GetParam()); !why.empty())
            GTEST_SKIP() << why;
        board = std::make_unique<QemuCliBoard>(GetParam(), std::string("qemu-cli-") + GetParam().name);
    }
    std::unique_ptr<QemuCliBoard> board;
};

std::vector<std::uint8_t> Pattern(std::size_t count, std::uint8_t seed)
{
    std::vector<std::uint8_t> out(count);
    for (std::size_t i = 0; i < count; ++i)
        out[i] = std::uint8_t(i * 7 + seed + (i >> 8));
    return out;
}

bool AllErased(const std::vector<std::uint8_t> &bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0xFF; });
}

std::string Hex8(std::uint64_t v)
{
    char buf[20];
    std::snprintf(buf, sizeof buf, "%08llX", static_cast<unsigned long long>(v));
    return buf;
}

} // namespace

// Identify, program with erase, verify (a match and a mismatch at its address),
// checksum, blank check (failing and passing), upload, memory view.
TEST_P(QemuCliBoards, ProgramVerifyAndTheReadOperations)
{
    const QemuBoard &b = GetParam();
    QemuCliBoard &q = *board;
    const std::uint32_t S = b.sectorSize;

    CliResult r = q.Run("id");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.LastLine(), "Flash ID Codes Match") << r.out;

    // 8 KiB and 3 bytes across the end of sector 1 into sector 2.
    const std::uint32_t start = b.flashBase + S - 0x1000;
    const auto data = Pattern(0x2003, 3);
    const std::string file = q.Write("a.s19", start, data);
    r = q.Run("program --erase " + Quote(file));
    ASSERT_EQ(r.status, 0) << r.out << r.err << q.Qemu().Log();
    EXPECT_EQ(r.LastLine().rfind("Program/Verify Complete", 0), 0u) << r.LastLine();
    EXPECT_EQ(q.Qemu().FlashAt(start, data.size()), data);
    EXPECT_TRUE(AllErased(q.Qemu().FlashAt(b.flashBase, S - 0x1000)));
    EXPECT_TRUE(AllErased(q.Qemu().FlashAt(start + 0x2003, S - 0x1003)));

    r = q.Run("verify " + Quote(file));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.LastLine().rfind("Flash Content Matches File", 0), 0u) << r.LastLine();

    auto other = data;
    other[0x1234] ^= 0x40;
    r = q.Run("verify " + Quote(q.Write("b.s19", start, other)));
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_EQ(r.LastLine().rfind("Verify Mismatch at: " + Hex8(start + 0x1234), 0), 0u) << r.LastLine();

    // Checksums are the byte sums of QEMU's file, of two sectors and of the chip.
    const auto flash = q.Qemu().Flash();
    r = q.Run("checksum --sectors 1-2");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.LastLine().rfind("Check Sum = " + Hex8(ByteSum({flash.begin(), flash.begin() + 2 * S})), 0), 0u)
        << r.LastLine();
    r = q.Run("checksum");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.LastLine().rfind("Check Sum = " + Hex8(ByteSum(flash)), 0), 0u) << r.LastLine();

    // Blank check: the first byte that is not FF in the file, then a sector that is all FF.
    const auto firstData = std::find_if(flash.begin(), flash.end(), [](std::uint8_t v) { return v != 0xFF; });
    r = q.Run("blank-check --sectors 1-2");
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_EQ(r.LastLine().rfind("Blank Check Failed At : $" + Hex8(b.flashBase + (firstData - flash.begin())), 0),
              0u)
        << r.LastLine();
    r = q.Run("blank-check --sectors 3-3");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.LastLine(), "Blank Check Passed");

    // Upload: the S-record file holds what QEMU's file holds.
    const std::string up = q.Path("up.s19");
    r = q.Run("upload " + Quote(up) + " --from 0x" + Hex8(start - 0x20) + " --to 0x" + Hex8(start + 0x11F));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const auto uploaded = ReadSRecords(up);
    const auto expected = q.Qemu().FlashAt(start - 0x20, 0x140);
    ASSERT_EQ(uploaded.size(), expected.size());
    std::uint32_t at = start - 0x20;
    for (const auto &[address, value] : uploaded)
        EXPECT_EQ(value, expected[address - (start - 0x20)]) << "at " << Hex8(address) << " (" << Hex8(at++) << ")";

    // The memory view's first line shows the file's bytes at the address.
    r = q.Run("--json memory 0x" + Hex8(start) + " --size 8");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    std::string firstLine;
    std::istringstream events(r.out);
    for (std::string line; std::getline(events, line);) {
        const auto j = nlohmann::json::parse(line, nullptr, false);
        if (j.is_object() && j.value("event", "") == "memory")
            firstLine = j["lines"][0].get<std::string>();
    }
    std::string shown;
    for (std::uint8_t v : q.Qemu().FlashAt(start, 16)) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02X", v);
        shown += std::string(shown.empty() ? "" : " ") + hex;
    }
    EXPECT_NE(firstLine.find(shown), std::string::npos) << firstLine << " vs " << shown;
}

// Fill, program without erase, erase a sector range and the chip, blank check of the chip.
TEST_P(QemuCliBoards, FillProgramWithoutEraseAndErase)
{
    const QemuBoard &b = GetParam();
    QemuCliBoard &q = *board;
    const std::uint32_t S = b.sectorSize;

    // Fill 16-bit units into erased sector 3; the file holds them in the CPU's byte order.
    const std::uint32_t from = b.flashBase + 2 * S + 0x100;
    CliResult r = q.Run("fill --value 0xA55A --size 16 --from 0x" + Hex8(from) + " --to 0x" + Hex8(from + 0x3F));
    ASSERT_EQ(r.status, 0) << r.out << r.err << q.Qemu().Log();
    EXPECT_EQ(r.LastLine().rfind("Fill Complete", 0), 0u) << r.LastLine();
    const auto filled = q.Qemu().FlashAt(from, 0x40);
    for (std::size_t i = 0; i < filled.size(); i += 2) {
        EXPECT_EQ(filled[i], b.bigEndian ? 0xA5 : 0x5A) << i;
        EXPECT_EQ(filled[i + 1], b.bigEndian ? 0x5A : 0xA5) << i;
    }
    EXPECT_TRUE(AllErased(q.Qemu().FlashAt(from - 0x100, 0x100)));
    EXPECT_TRUE(AllErased(q.Qemu().FlashAt(from + 0x40, 0x100)));

    // Program into erased sectors 1, 2 and 4 without erasing first.
    const auto low = Pattern(0x1801, 5), high = Pattern(0x801, 9);
    r = q.Run("program " + Quote(q.Write("low.s19", b.flashBase + S - 0x800, low)));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    r = q.Run("program " + Quote(q.Write("high.s19", b.flashBase + 3 * S + 0x10, high)));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(q.Qemu().FlashAt(b.flashBase + S - 0x800, low.size()), low);
    EXPECT_EQ(q.Qemu().FlashAt(b.flashBase + 3 * S + 0x10, high.size()), high);

    // Erase sectors 1-3: they are FF again, sector 4 keeps its data.
    r = q.Run("erase --sectors 1-3");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.LastLine(), "Erasure of Sectors 1 to 3 Complete");
    EXPECT_TRUE(AllErased(q.Qemu().FlashAt(b.flashBase, 3 * S)));
    EXPECT_EQ(q.Qemu().FlashAt(b.flashBase + 3 * S + 0x10, high.size()), high);

    // Erase the chip: the whole file is FF and the blank check of the chip passes.
    r = q.Run("erase --chip");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.LastLine(), "Chip Erase Complete");
    EXPECT_TRUE(AllErased(q.Qemu().Flash()));
    r = q.Run("blank-check");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.LastLine(), "Blank Check Passed");
}

INSTANTIATE_TEST_SUITE_P(Boards, QemuCliBoards, ::testing::ValuesIn(QemuBoards()),
                         [](const auto &info) { return std::string(info.param.name); });
