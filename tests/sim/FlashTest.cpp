// Flash command sets on 1, 2 and 4 lanes, both byte orders, chips wired swapped.
#include "SimFixture.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

// One test parameter: chip width in bits, how many chips sit side by side on the bus, the CPU byte
// order, and whether each chip's bytes are reversed relative to its lanes.
struct Arrangement {
    unsigned width;  // bits per chip
    unsigned chips;
    bool big;        // CPU byte order
    bool swapped;    // chip wired in the other byte order
};

// Builds the test name suffix, e.g. {16, 2, true, false} gives "16bit_x2_big"; each instantiated
// arrangement must give a different name.
std::string Name(const Arrangement &a)
{
    std::ostringstream s;
    s << a.width << "bit_x" << a.chips << (a.big ? "_big" : "_little") << (a.swapped ? "_swapped" : "");
    return s.str();
}

// Each parameter builds an AMD-type flash of its own geometry at 0x10000000 and brings the target
// up; the helpers turn per-chip values into whole bus words, so every command reaches every chip
// at once.
class FlashLanes : public SimTest, public ::testing::WithParamInterface<Arrangement> {
protected:
    void SetUp() override
    {
        SimTest::SetUp();
        const Arrangement &a = GetParam();
        std::ostringstream ini;
        // The ManufacturerId and DeviceId written here are the values the autoselect test expects;
        // the sector size counts bytes of one chip.
        ini << "[Board]\nCpuType=21\nEndian=" << (a.big ? "BIG" : "LITTLE") << "\n"
            << "[Ram]\nBase=0x20000000\nSize=0x1000\n"
            << "[Flash]\nType=AMD\nBase=0x10000000\nChipWidth=" << a.width << "\nChips=" << a.chips
            << "\nSectors=4*0x4000\nManufacturerId=0x01\nDeviceId=0x22A5\nByteOrder="
            << (a.swapped ? "SWAPPED" : "NORMAL") << "\nProgramTime=10us\nSectorEraseTime=500ms\n";
        UseBoard(ini.str());
        Bringup(21);
        // Bytes per bus word, e.g. 16-bit chips times 4 give 8, the most any arrangement uses, so
        // a bus word always fits a uint64_t.
        bus_ = a.width / 8 * a.chips;
        chipBytes_ = a.width / 8;
    }

    // The bus value that gives chip k the value per(k).
    template <typename F>
    std::uint64_t Word(F per) const
    {
        // Each chip's value is masked to its width, byte-swapped if the chip is wired swapped,
        // then shifted into the slot its lanes take in the CPU's view of the word.
        const Arrangement &a = GetParam();
        std::uint64_t v = 0;
        for (unsigned k = 0; k < a.chips; ++k) {
            std::uint64_t c = per(k) & ((a.width == 32) ? 0xFFFFFFFFull : ((1ull << a.width) - 1));
            // A swapped 16-bit chip holding 0x22A5 shows 0xA522 on its lanes.
            if (a.swapped) c = Swap(c, chipBytes_);
            // chip k sits on lanes k*chipBytes.. in memory order
            unsigned slot = a.big ? a.chips - 1 - k : k;
            // With two 16-bit chips, big endian puts chip 0 in slot 1 (bits 16..31), little endian
            // in slot 0.
            v |= c << (a.width * slot);
        }
        return v;
    }
    // Puts the same value on every chip: commands are broadcast, and status is expected on every
    // lane.
    std::uint64_t All(std::uint64_t v) const
    {
        return Word([&](unsigned) { return v; });
    }
    // Reverses the low n bytes and drops the rest, e.g. Swap(0x1234, 2) is 0x3412.
    static std::uint64_t Swap(std::uint64_t v, unsigned n)
    {
        std::uint64_t r = 0;
        for (unsigned i = 0; i < n; ++i) r |= ((v >> (8 * i)) & 0xFF) << (8 * (n - 1 - i));
        return r;
    }
    // wordOffset counts bus words, so each chip sees the command at its own word offset, e.g.
    // 0x555 becomes byte address 0x555 * bus_.
    void Cmd(std::uint64_t wordOffset, std::uint64_t value)
    {
        BusWrite(0x10000000 + wordOffset * bus_, bus_, All(value), GetParam().big);
        ASSERT_EQ(0, Error());
    }
    // Reads one whole bus word, assembled in the CPU's byte order.
    std::uint64_t Rd(std::uint64_t wordOffset) { return BusRead(0x10000000 + wordOffset * bus_, bus_, GetParam().big); }

    unsigned bus_ = 0, chipBytes_ = 0;
};

TEST_P(FlashLanes, AutoselectProgramAndEraseEachChipOnItsLanes)
{
    const Arrangement &a = GetParam();
    // All ones in one chip's width: what an erased chip word reads as.
    std::uint64_t mask = a.width == 32 ? 0xFFFFFFFFull : (1ull << a.width) - 1;

    // Two unlock cycles followed by 0x90 enter autoselect on every chip.
    Cmd(0x555, 0xAA);
    Cmd(0x2AA, 0x55);
    Cmd(0x555, 0x90);
    EXPECT_EQ(All(0x01), Rd(0));
    // Masked to the chip width: 8-bit chips report only the low byte, 0xA5.
    EXPECT_EQ(All(0x22A5 & mask), Rd(1));
    // 0xF0 returns to array reads, and the array still reads erased.
    Cmd(0, 0xF0);
    EXPECT_EQ(All(mask), Rd(0));

    // Program a different value into every chip with one bus word.
    auto data = [&](unsigned k) { return std::uint64_t{0x5AC3A51Eu} ^ (k * 0x11111111u); };
    Cmd(0x555, 0xAA);
    Cmd(0x2AA, 0x55);
    Cmd(0x555, 0xA0);
    // After the unlock and 0xA0 cycles, this single bus write programs every chip with its own
    // data.
    BusWrite(0x10000000 + 0x20 * bus_, bus_, Word(data), a.big);
    EXPECT_EQ(Word(data), Rd(0x20));

    // What each chip holds, seen as CPU memory bytes.
    Bytes raw = Peek(0x10000000 + 0x20 * bus_, bus_);
    std::uint64_t v = 0;
    // Rebuilds a bus word from the raw bytes in CPU order, so the stored image, not only the
    // command read path, is checked to hold each chip's data on its own lanes.
    for (unsigned i = 0; i < bus_; ++i) v |= std::uint64_t{raw[i]} << (8 * (a.big ? bus_ - 1 - i : i));
    EXPECT_EQ(Word(data), v);

    // Programming only clears bits: writing ones over zeros seems to succeed, the old bits stay.
    Cmd(0x555, 0xAA);
    Cmd(0x2AA, 0x55);
    Cmd(0x555, 0xA0);
    // Programming ones on every chip; bits already at zero must stay zero.
    BusWrite(0x10000000 + 0x20 * bus_, bus_, All(mask), a.big);
    tremlets_control_advance(1'000'000);
    EXPECT_EQ(Word(data), Rd(0x20));

    // Sector erase: DQ7 low and DQ6 toggling while busy, FF afterwards.
    std::uint64_t sector = 0x4000 / chipBytes_;  // word offset of sector 1 (same for each chip)
    // Also gives sector 1 a nonzero offset to check that nothing lands outside the programmed
    // word.
    BusWrite(0x10000000 + (sector + 3) * bus_, bus_, Word(data), a.big);  // plain write: ignored
    Cmd(0x555, 0xAA);
    Cmd(0x2AA, 0x55);
    Cmd(0x555, 0xA0);
    // Zeroes the sector's first word so that the erase has something to change.
    BusWrite(0x10000000 + sector * bus_, bus_, All(0), a.big);
    tremlets_control_advance(1'000'000);
    EXPECT_EQ(0u, Rd(sector));
    Cmd(0x555, 0xAA);
    Cmd(0x2AA, 0x55);
    // 0x80 sets up an erase; the next two unlock cycles plus 0x30 at the sector's address pick
    // that sector.
    Cmd(0x555, 0x80);
    Cmd(0x555, 0xAA);
    Cmd(0x2AA, 0x55);
    Cmd(sector, 0x30);
    // Two reads in a row while busy; each mask uses All, so the check holds on every chip's lanes,
    // not just one.
    std::uint64_t s1 = Rd(sector), s2 = Rd(sector);
    EXPECT_EQ(0u, s1 & All(0x80));
    EXPECT_EQ(All(0x40), (s1 ^ s2) & All(0x40));
    // Advances well past the 500 ms SectorEraseTime.
    tremlets_control_advance(2'000'000'000);
    EXPECT_EQ(All(mask), Rd(sector));
    EXPECT_EQ(Word(data), Rd(0x20));  // sector 0 untouched
}

// Fourteen arrangements: widths 8, 16 and 32, one to four chips, bus words up to 8 bytes; swapped
// wiring appears only with 16- and 32-bit chips, where reversing bytes changes something.
INSTANTIATE_TEST_SUITE_P(Arrangements, FlashLanes,
                         ::testing::Values(Arrangement{8, 1, false, false}, Arrangement{8, 2, true, false},
                                           Arrangement{8, 4, false, false}, Arrangement{8, 4, true, false},
                                           Arrangement{16, 1, false, false}, Arrangement{16, 1, true, false},
                                           Arrangement{16, 1, true, true}, Arrangement{16, 1, false, true},
                                           Arrangement{16, 2, true, false}, Arrangement{16, 2, false, true},
                                           Arrangement{16, 4, true, false}, Arrangement{32, 1, true, false},
                                           Arrangement{32, 2, false, false}, Arrangement{32, 2, true, true}),
                         [](const auto &info) { return Name(info.param); });

// Fixture for the demo board that reset("") loads; its helpers take word offsets and double them
// into byte addresses.
class Flash : public SimTest {
protected:
    // Demo board: 16-bit little-endian chip at 0.
    void Cmd16(std::uint32_t word, std::uint16_t v) { BusWrite(word * 2ull, 2, v, false); }
    // Reads one 16-bit word; the cast drops nothing, since BusRead assembles only 2 bytes.
    std::uint16_t Rd16(std::uint32_t word) { return static_cast<std::uint16_t>(BusRead(word * 2ull, 2, false)); }
    // Issues the unlock-and-program sequence and the data write; it does not advance time itself.
    void Program16(std::uint32_t word, std::uint16_t v)
    {
        Cmd16(0x555, 0xAA);
        Cmd16(0x2AA, 0x55);
        Cmd16(0x555, 0xA0);
        Cmd16(word, v);
    }
};

TEST_F(Flash, ProtectedSectorRefusesAndAutoselectReportsIt)
{
    Bringup(21);
    // Byte address 0x4000 is word 0x2000, the word programmed next.
    Set("Protected", "0x4000");  // sector 1 of the demo chip (16K, 8K, ...)
    Program16(0x2000, 0x1234);
    tremlets_control_advance(1'000'000);
    // The protected word keeps its erased value.
    EXPECT_EQ(0xFFFF, Rd16(0x2000));
    Cmd16(0x555, 0xAA);
    Cmd16(0x2AA, 0x55);
    Cmd16(0x555, 0x90);
    // Autoselect word 2 within sector 1 (0x2000 + 2) reports 1 because the sector is protected,
    // while sector 0 reports 0.
    EXPECT_EQ(1, Rd16(0x2002));
    EXPECT_EQ(0, Rd16(0x0002));
    EXPECT_EQ(0x2249, Rd16(0x0001));
    Cmd16(0, 0xF0);
    // Sector 0 still accepts programming once back in read mode.
    Program16(0x10, 0x1234);
    EXPECT_EQ(0x1234, Rd16(0x10));
}

TEST_F(Flash, CfiQueryDescribesTheChip)
{
    Bringup(21);
    // 0x98 written at word 0x55 enters the CFI query mode.
    Cmd16(0x55, 0x98);
    // QRY sits at words 0x10 to 0x12, one character in the low byte of each 16-bit word; byte
    // address 0x20 is word 0x10.
    EXPECT_EQ(Bytes({'Q', 0, 'R', 0, 'Y', 0, 2, 0}), ReadBlock(0x10 * 2, 2, 8));
    EXPECT_EQ(21, Rd16(0x27));   // 2 MiB
    EXPECT_EQ(4, Rd16(0x2C));    // 16K, 2 x 8K, 32K, 31 x 64K
    // Each region takes four bytes from 0x2D, so +12 starts the fourth region: its sector count
    // minus one, then its size in units of 256 bytes, whose high byte is at +15.
    EXPECT_EQ(30, Rd16(0x2D + 12));  // 31 sectors ...
    EXPECT_EQ(1, Rd16(0x2D + 15));   // ... of 0x100 x 256 bytes
    Cmd16(0, 0xF0);
    // After 0xF0, word 0x10 reads the erased array again.
    EXPECT_EQ(0xFFFF, Rd16(0x10));
}

TEST_F(Flash, ChipEraseSkipsProtectedSectors)
{
    Bringup(21);
    // Zeroes a word in sector 0 and one in sector 1 directly, so that the erase results can be
    // told apart.
    Poke(0x0, {0, 0});
    Poke(0x4000, {0, 0});
    Set("Protected", "0x4000");
    Cmd16(0x555, 0xAA);
    Cmd16(0x2AA, 0x55);
    Cmd16(0x555, 0x80);
    Cmd16(0x555, 0xAA);
    Cmd16(0x2AA, 0x55);
    // 0x10 at word 0x555 after the erase setup erases the whole chip.
    Cmd16(0x555, 0x10);
    tremlets_control_advance(60'000'000'000ULL);
    EXPECT_EQ(Bytes({0xFF, 0xFF}), Peek(0, 2));
    EXPECT_EQ(Bytes({0, 0}), Peek(0x4000, 2));
}

TEST_F(Flash, IntelStatusRegisterLocksAndErase)
{
    // Protected=1 locks block 1; with 0x20000-byte blocks that is byte 0x20000, word 0x10000.
    UseBoard("[Board]\nCpuType=21\n[Ram]\nBase=0x20000000\nSize=0x1000\n"
             "[Flash]\nType=INTEL\nBase=0\nChipWidth=16\nSectors=8*0x20000\nDeviceId=0x0016\n"
             "Protected=1\nProgramTime=200us\nSectorEraseTime=1s\n");
    Bringup(21);
    auto cmd = [&](std::uint32_t word, std::uint16_t v) { BusWrite(word * 2ull, 2, v, false); };
    auto rd = [&](std::uint32_t word) { return BusRead(word * 2ull, 2, false); };
    // 0x90 shows identifier words: manufacturer, device id from the board, then lock status at
    // word 2 of each block.
    cmd(0, 0x90);
    EXPECT_EQ(0x89u, rd(0));
    EXPECT_EQ(0x16u, rd(1));
    EXPECT_EQ(0u, rd(2));
    EXPECT_EQ(1u, rd(0x10000 + 2));  // block 1 locked
    // 0x40 is program setup; the next write at word 0x100 programs 0xBEEF and switches reads to
    // status.
    cmd(0, 0x40);
    cmd(0x100, 0xBEEF);
    EXPECT_EQ(0u, rd(0x100) & 0x80);  // busy: status with ready low
    tremlets_control_advance(1'000'000);
    // Ready set and no error bits once the program time has passed.
    EXPECT_EQ(0x80u, rd(0x100));
    // 0xFF returns to array reads, where the programmed value shows.
    cmd(0, 0xFF);
    EXPECT_EQ(0xBEEFu, rd(0x100));

    cmd(0x10000, 0x40);
    cmd(0x10000, 0x0000);
    EXPECT_EQ(0x92u, rd(0x10000));  // program error + locked
    // 0x50 clears the status bits and 0x70 reads status, which now shows only ready.
    cmd(0, 0x50);
    cmd(0, 0x70);
    EXPECT_EQ(0x80u, rd(0));
    // 0x60 then 0xD0 clear the lock on block 1; the program that follows succeeds, as its clean
    // status shows.
    cmd(0x10000, 0x60);
    cmd(0x10000, 0xD0);
    tremlets_control_advance(1'000'000);
    cmd(0x10000, 0x40);
    cmd(0x10000, 0x0000);
    tremlets_control_advance(1'000'000);
    EXPECT_EQ(0x80u, rd(0x10000));

    // 0x20 then 0xD0 at word 0 erase block 0, which is busy until the erase time has passed.
    cmd(0, 0x20);
    cmd(0, 0xD0);
    EXPECT_EQ(0u, rd(0) & 0x80);
    tremlets_control_advance(2'000'000'000);
    EXPECT_EQ(0x80u, rd(0));
    cmd(0, 0xFF);
    EXPECT_EQ(0xFFFFu, rd(0x100));
    // Block 1 keeps the zero programmed before, so the erase stayed within block 0.
    EXPECT_EQ(0x0000u, rd(0x10000));

    cmd(0, 0x20);
    cmd(0, 0xFF);  // not a confirm: command sequence error
    EXPECT_EQ(0xB0u, rd(0));
}

TEST_F(Flash, IntelBufferedWrite)
{
    UseBoard("[Board]\nCpuType=21\n[Ram]\nBase=0x20000000\nSize=0x1000\n"
             "[Flash]\nType=INTEL\nBase=0\nChipWidth=16\nSectors=8*0x20000\n");
    Bringup(21);
    auto cmd = [&](std::uint32_t word, std::uint16_t v) { BusWrite(word * 2ull, 2, v, false); };
    // 0xE8 asks for the write buffer; ready in the status means the buffer can be filled.
    cmd(0, 0xE8);
    EXPECT_EQ(0x80u, BusRead(0, 2, false));
    cmd(0, 3);  // four words
    // Words 0x40 to 0x43 are bytes 0x80 to 0x87, read back below low byte first.
    for (unsigned i = 0; i < 4; ++i) cmd(0x40 + i, static_cast<std::uint16_t>(0x1100 + i));
    cmd(0, 0xD0);
    tremlets_control_advance(10'000'000);
    cmd(0, 0xFF);
    EXPECT_EQ(Bytes({0x00, 0x11, 0x01, 0x11, 0x02, 0x11, 0x03, 0x11}), ReadBlock(0x80, 2, 8));
}

TEST_F(Flash, PageWriteProgramsTheWholeSector)
{
    UseBoard("[Board]\nCpuType=21\n[Ram]\nBase=0x20000000\nSize=0x1000\n"
             "[Flash]\nType=PAGE\nBase=0\nChipWidth=8\nChipSize=0x8000\nPageSize=64\nDeviceId=0xDC\n");
    Bringup(21);
    // Zeroes the whole page at 0x40..0x7F, so the result shows that bytes not written in the cycle
    // become FF.
    Poke(0x40, Bytes(64, 0x00));
    // This chip takes single bytes, and its command addresses are byte addresses.
    auto cmd = [&](std::uint32_t a, std::uint8_t v) { WriteBlock(a, 1, {v}); };
    cmd(0x5555, 0xAA);
    cmd(0x2AAA, 0x55);
    cmd(0x5555, 0xA0);
    // Four bytes at offset 4 of the page that starts at 0x40.
    WriteBlock(0x44, 1, {1, 2, 3, 4});
    ReadBlock(0x44, 1, 1);  // polling starts the write cycle
    tremlets_control_advance(20'000'000);
    Bytes page = ReadBlock(0x40, 1, 64);
    Bytes want(64, 0xFF);
    // Only the four written bytes hold data; the rest of the page was erased by the same cycle.
    want[4] = 1, want[5] = 2, want[6] = 3, want[7] = 4;
    EXPECT_EQ(want, page);
    // Identifier mode.
    cmd(0x5555, 0xAA);
    cmd(0x2AAA, 0x55);
    cmd(0x5555, 0x90);
    // Identifier bytes: 0x1F at address 0, then the DeviceId from the board.
    EXPECT_EQ(Bytes({0x1F, 0xDC}), ReadBlock(0, 1, 2));
    cmd(0x5555, 0xAA);
    cmd(0x2AAA, 0x55);
    cmd(0x5555, 0xF0);
    // Back in read mode, address 0 reads the erased array.
    EXPECT_EQ(0xFF, ReadBlock(0, 1, 1)[0]);
}

TEST_F(Flash, OnChipModuleProgramsAndErasesThroughItsControlRegister)
{
    UseBoard("[Board]\nCpuType=2\nCpuName=MPC555\n[Ram]\nBase=0x3F9800\nSize=0x2000\n"
             "[Flash]\nType=CMF\nBase=0\nChipWidth=32\nSectors=8*0x4000\nControlBase=0x2FC800\n"
             "ProgramTime=1ms\nSectorEraseTime=100ms\n");
    Bringup(2);
    // Writes the control register at ControlBase + 8, big endian like the CPU.
    auto ctl = [&](std::uint32_t v) { BusWrite(0x2FC808, 4, v, true); };
    ctl(0x2);                        // SES, program
    BusWrite(0x100, 4, 0x12345678, true);
    ctl(0x3);                        // EHV
    // Bit 15 is set as soon as EHV starts the operation.
    EXPECT_EQ(0x8000u, BusRead(0x2FC808, 4, true) & 0x8000);
    tremlets_control_advance(1'000'000);
    // After the program time, bit 15 has cleared and bit 14 is set.
    EXPECT_EQ(0x4000u, BusRead(0x2FC808, 4, true) & 0xC000);
    // EHV is dropped before SES, and only then do array reads show the new word.
    ctl(0x2);
    ctl(0);
    EXPECT_EQ(0x12345678u, BusRead(0x100, 4, true));
    BusWrite(0x104, 4, 0, true);     // outside a sequence the array is read-only
    EXPECT_EQ(0xFFFFFFFFu, BusRead(0x104, 4, true));

    ctl(0x6 | (1u << 16));           // SES|PE, block 0
    BusWrite(0, 4, 0, true);         // interlock
    ctl(0x7 | (1u << 16));
    // Advances past the 100 ms SectorEraseTime set for this board.
    tremlets_control_advance(200'000'000);
    ctl(0);
    EXPECT_EQ(0xFFFFFFFFu, BusRead(0x100, 4, true));
}

TEST_F(Flash, ContentsPersistAcrossReloadAndFactoryReset)
{
    Bringup(21);
    Program16(0x80, 0xA55A);
    Send({0x55, 0x1C});  // Disconnect writes the backing file
    // The backing file is named after the board and the flash and sits in the state folder.
    std::string file = TempDir() + "/demo-Flash.bin";
    ASSERT_TRUE(std::filesystem::exists(file));
    // The file holds the whole chip, 0x200000 bytes, the 2 MiB that CFI reports.
    EXPECT_EQ(0x200000u, std::filesystem::file_size(file));
    // No temporary file may be left behind once the save is done.
    for (auto &e : std::filesystem::directory_iterator(TempDir()))
        EXPECT_EQ(std::string::npos, e.path().string().find(".tmp")) << e.path();

    ASSERT_EQ(0, tremlets_control_reset(""));  // a fresh process sees the same chip
    // Word 0x80 is byte 0x100; the little-endian 0xA55A is stored as 5A A5.
    EXPECT_EQ(Bytes({0x5A, 0xA5}), Peek(0x100, 2));
    EXPECT_EQ(Bytes({0, 0}), Peek(0x20000000, 2));  // RAM starts fresh

    std::string image = TempDir() + "/image.bin";
    {
        std::ofstream out(image, std::ios::binary);
        out << "ABCD";
    }
    // An image file sets the start of the flash and erases everything after it, including the word
    // programmed before.
    ASSERT_EQ(0, tremlets_control_factory_reset(image.c_str()));
    EXPECT_EQ(Bytes({'A', 'B', 'C', 'D', 0xFF}), Peek(0, 5));
    EXPECT_EQ(Bytes({0xFF, 0xFF}), Peek(0x100, 2));
    // A null image erases the whole flash, and the reset that follows shows that this state was
    // kept.
    ASSERT_EQ(0, tremlets_control_factory_reset(nullptr));
    ASSERT_EQ(0, tremlets_control_reset(""));
    EXPECT_EQ(Bytes({0xFF, 0xFF}), Peek(0, 2));
}

// A backing file that cannot be written is reported when the save fails: on
// that reply and on every target command after it (error 21), until a save
// succeeds; the flash is kept meanwhile. A state folder that cannot be written
// refuses Connect, before any work that could not be kept.
TEST_F(Flash, AStateThatCannotBeWrittenIsReportedWhenItHappens)
{
    // The folder is moved aside to away and restored from there by mendFolder.
    const std::string dir = TempDir(), away = TempDir() + ".away";
    // The folder replaced by a file: nothing can be written there, not even by root.
    auto breakFolder = [&] {
        std::filesystem::rename(dir, away);
        std::ofstream(dir) << "not a folder";
    };
    auto mendFolder = [&] {
        std::filesystem::remove(dir);
        std::filesystem::rename(away, dir);
    };
    Bringup(21);
    Program16(0x80, 0xA55A);
    breakFolder();
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));  // a save is due
    // The first target command after the save fell due.
    Send({0x55, 0x00, 0x00});
    EXPECT_EQ(21, Error()) << "the reply of the command the save failed after";
    // ReadBlock returns an empty result whenever the reply carries an error.
    EXPECT_TRUE(ReadBlock(0x100, 2, 2).empty());
    EXPECT_EQ(21, Error()) << "later commands";
    Send({0x55, 0x1C});
    EXPECT_EQ(21, Error()) << "Disconnect";

    mendFolder();
    // Flushing retries the save; once it succeeds, error 21 stops.
    ASSERT_EQ(0, tremlets_control_flush()) << tremlets_control_last_error();
    // Disconnect ended the session, so the target must be brought up again.
    Bringup(21);
    EXPECT_EQ(Bytes({0x5A, 0xA5}), ReadBlock(0x100, 2, 2)) << "commands work again once a save succeeded";
    Send({0x55, 0x1C});
    EXPECT_EQ(0, Error());
    std::ifstream saved(dir + "/demo-Flash.bin", std::ios::binary);
    saved.seekg(0x100);
    EXPECT_EQ(0x5A, saved.get());

    // With the folder broken again, Connect is refused: echo 0 and error 21.
    breakFolder();
    Send({0x55, 0xF0, 0x30});
    EXPECT_EQ(0, Echo());
    EXPECT_EQ(21, Error());
    mendFolder();
}

TEST_F(Flash, WeakAndStuckBitsMakeOperationsFail)
{
    Bringup(21);
    // Byte 0x200 is word 0x100; its bit 0x01 cannot be programmed to zero.
    Set("WeakBits", "0x200:0x01");
    Program16(0x100, 0x1234);
    tremlets_control_advance(1'000'000);
    EXPECT_EQ(0x20, Rd16(0x100) & 0x20);  // DQ5
    Cmd16(0, 0xF0);
    // 0x1234 with bit 0 left at one reads 0x1235.
    EXPECT_EQ(0x1235, Rd16(0x100));

    // Byte 0x10000 is word 0x8000, low byte; bit 0x80 stays at zero, so erasing its sector fails.
    Set("StuckBits", "0x10000:0x80");
    Cmd16(0x555, 0xAA);
    Cmd16(0x2AA, 0x55);
    Cmd16(0x555, 0x80);
    Cmd16(0x555, 0xAA);
    Cmd16(0x2AA, 0x55);
    Cmd16(0x8000, 0x30);
    tremlets_control_advance(2'000'000'000);
    EXPECT_EQ(0x20, Rd16(0x8000) & 0x20);
    Cmd16(0, 0xF0);
    // The stuck bit keeps bit 7 of the low byte clear after the failed erase.
    EXPECT_EQ(0xFF7F, Rd16(0x8000));
}

TEST_F(Flash, SlowEraseTakesLonger)
{
    Bringup(21);
    Set("EraseSlowdown", "10");
    Cmd16(0x555, 0xAA);
    Cmd16(0x2AA, 0x55);
    Cmd16(0x555, 0x80);
    Cmd16(0x555, 0xAA);
    Cmd16(0x2AA, 0x55);
    Cmd16(0x8000, 0x30);
    tremlets_control_advance(2'000'000'000);
    // OR-ing in bit 0x40 means the toggle bit alone cannot make this pass; some other bit must
    // still read low.
    EXPECT_NE(0xFFFF, Rd16(0x8000) | 0x40);  // still busy after 2 s
    // Eight seconds in all, enough for the slowed erase.
    tremlets_control_advance(6'000'000'000);
    EXPECT_EQ(0xFFFF, Rd16(0x8000));
}

}  // namespace
