// The reset, read and unprotect interpreters against the simulated board: the
// command blocks they send and what the flash chips make of them.
#include "EngineSimFixture.h"

#include "ConversionError.h"
#include "FlashIdentification.h"
#include "SequenceRunner.h"
#include "TLargeIniFile.h"

namespace {

// Drives the flash reset, read and unprotect sequence interpreters on the simulated boards,
// reading the keys from flash.ini text given inline. The fixture's Context() builds a
// SequenceContext over that text, with the section names fixed to CMD and DEV. The tests then
// check the byte layout of each logged write or read block, the waits the sleeper recorded, and
// what the chips return afterwards. Step keys carry the chip width as a prefix ("16Reset1A"), so
// one text can serve 8- and 16-bit boards. A missing key stops a sequence with a notifier message,
// while malformed numbers throw.
constexpr std::uint8_t kWriteBlock = 0x40, kReadBlock = 0x41;

struct Sequences : EngineSim {
    // A context over flash.ini text whose command section is "CMD" and device section "DEV".
    SequenceContext Context(const std::string &iniText, std::uint8_t cpuType, bool little, std::uint64_t base,
                            BusGeometry g)
    {
        // Each call replaces the fixture's parsed ini with the new text before building the
        // context.
        ini = std::make_unique<TLargeIniFile>(TLargeIniFile::FromText(iniText, notifier));
        SequenceContext ctx{*comm, notifier, sleeper, numbers, *ini};
        ctx.commandSection = "CMD";
        ctx.deviceSection = "DEV";
        ctx.cpuType = cpuType;
        ctx.littleEndian = little;
        ctx.flashBase = base;
        ctx.geometry = g;
        return ctx;
    }
    std::unique_ptr<TLargeIniFile> ini;
};

// A three-step Read sequence and a one-step Reset sequence, written for both chip widths so any
// bus shape finds its keys.
const char *kAutoselectAndReset = "[CMD]\n"
                                  "16Read1A=$555\n16Read1D=$AA\n16Read2A=$2AA\n16Read2D=$55\n16Read3A=$555\n16Read3D=$90\n"
                                  "8Read1A=$555\n8Read1D=$AA\n8Read2A=$2AA\n8Read2D=$55\n8Read3A=$555\n8Read3D=$90\n"
                                  "16Reset1A=0\n16Reset1D=$F0\n8Reset1A=0\n8Reset1D=$F0\n";

}  // namespace

// The first step of a 16-bit pair on a big-endian CPU, and the same step for one 8-bit chip.
TEST_F(Sequences, WriteStepAddressAndBusWord)
{
    UseBoard("mpc860", 2);
    const std::string text = "[CMD]\n16Reset1A=$555\n16Reset1D=$AA\n8Reset1A=$555\n8Reset1D=$AA\n";
    struct Case {
        BusGeometry g;
        std::uint32_t address;
        Bytes data;
    } cases[] = {{{16, 2}, 0x10001554, {0x00, 0xAA, 0x00, 0xAA}}, {{8, 1}, 0x10000555, {0xAA}}};
    for (const Case &c : cases) {
        sim.log_clear();
        SequenceContext ctx = Context(text, 2, false, 0x10000000, c.g);
        EXPECT_TRUE(FlashResetSequence(ctx, 1, c.g.BusBytes(), c.g.ChipBytes()));
        const auto writes = Commands(kWriteBlock);
        ASSERT_EQ(writes.size(), 1u);
        const Bytes &w = writes[0];
        // Block layout: a 4-byte address from byte 2, access size at byte 6, two zero bytes, a
        // 2-byte count at byte 9, then the data from byte 11.
        EXPECT_EQ(BigAt(w, 2, 4), c.address);
        EXPECT_EQ(w[6], c.g.BusBytes());  // access size = bus word
        EXPECT_EQ(w[7], 0);
        EXPECT_EQ(w[8], 0);
        EXPECT_EQ(BigAt(w, 9, 2), c.data.size());
        EXPECT_EQ(Bytes(w.begin() + 11, w.end()), c.data);
    }
    EXPECT_TRUE(notifier.entries.empty()) << notifier.Last();
}

// The chips themselves obey the replayed words: autoselect through a Read
// sequence shows the manufacturer code, the Reset sequence returns to the array.
// A chip wired in the other byte order ("Endian Changed") gets its commands per
// chip reversed and shows its codes that way round.
TEST_F(Sequences, ChipsFollowTheReplayedCommandsOnEveryBusShape)
{
    struct Case {
        const char *board;
        std::uint8_t type;
        bool little;
        std::uint64_t base;
        BusGeometry g;
        bool swapped = false;
    } cases[] = {
        {"demo", 21, true, 0, {16, 1}},
        {"arm7", 12, true, 0x01000000, {8, 1}},
        {"mpc860", 2, false, 0xFFC00000, {16, 2}},
        {"mpc603", 7, false, 0xFFE00000, {8, 4}},
        {"mips64", 94, false, 0xFFFFFFFFBFC00000ull, {16, 1}},
        {"mips32", 90, false, 0xBFC00000, {16, 1}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.board);
        UseBoard(c.board, c.type);
        SequenceContext ctx = Context(kAutoselectAndReset, c.type, c.little, c.base, c.g);
        ctx.endianChanged = c.swapped;
        const unsigned bus = c.g.BusBytes();
        ASSERT_TRUE(FlashReadSequence(ctx, 3, bus, c.g.ChipBytes()));
        // manufacturer 01h on every chip
        const Bytes id = BusWordBytes(c.swapped ? std::uint32_t(ReverseEachChip(0x01, c.g.ChipBytes(), 1)) : 0x01, c.g,
                                      c.type, c.little);
        // The simulator's direct memory view still shows erased 0xFF bytes. Only reads over the
        // bus see the autoselect codes.
        EXPECT_EQ(mem.Read(c.base, bus), Bytes(bus, 0xFF)) << "direct reads see the array";
        const bool wide = Is64BitCpu(c.type);
        // 64-bit CPU types need the 64-bit read command. The reply data starts at byte 5 of the
        // reply block.
        wide ? comm->ReadMemory64(c.base, bus, bus) : comm->ReadMemory(std::uint32_t(c.base), bus, bus);
        ASSERT_TRUE(comm->CheckReply()) << notifier.Last();
        EXPECT_EQ(Bytes(comm->ReplyBlock() + 5, comm->ReplyBlock() + 5 + bus), id);

        ASSERT_TRUE(FlashResetSequence(ctx, 1, bus, c.g.ChipBytes()));
        wide ? comm->ReadMemory64(c.base, bus, bus) : comm->ReadMemory(std::uint32_t(c.base), bus, bus);
        ASSERT_TRUE(comm->CheckReply()) << notifier.Last();
        EXPECT_EQ(Bytes(comm->ReplyBlock() + 5, comm->ReplyBlock() + 5 + bus), Bytes(bus, 0xFF));
    }
    EXPECT_TRUE(notifier.entries.empty()) << notifier.Last();
}

TEST_F(Sequences, ReadStepWaitsAndReadsOneBusWord)
{
    UseBoard("demo", 21);
    SequenceContext ctx = Context("[CMD]\n16Reset1A=0\n16Reset1D=$F0\n16Reset2A=2\n16Reset2D=READ\n", 21, true, 0,
                                  {16, 2});
    EXPECT_TRUE(FlashResetSequence(ctx, 2, 4, 2));
    // The only wait comes from the single read step, and it lasts 1000 ms.
    EXPECT_EQ(sleeper.totalMilliseconds, 1000u);
    const auto reads = Commands(kReadBlock);
    ASSERT_EQ(reads.size(), 1u);
    // The base is 0, so the read address is just the step offset: 2 bus words of 4 bytes gives 8.
    EXPECT_EQ(BigAt(reads[0], 2, 4), 8u);  // offset 2 bus words of 4 bytes
    EXPECT_EQ(reads[0][6], 4);             // access size
    EXPECT_EQ(BigAt(reads[0], 8, 2), 4u);  // byte count
}

TEST_F(Sequences, MissingKeysStopWithTheirMessages)
{
    UseBoard("demo", 21);
    const std::string text = "[CMD]\n16Reset1A=0\n16Reset1D=$F0\n16Reset2A=0\n16Reset2D=$F0\n16Reset3A=0\n"
                             "16Read1A=0\n16Read1D=$F0\n"
                             "16UnprotectSector1A=0\n16UnprotectSector1D=$60\n16UnprotectSector2A=0\n"
                             "[DEV]\nSectorCount=2\nSectorSize=$100\n";
    SequenceContext ctx = Context(text, 21, true, 0, {16, 1});
    // Reset3 has an address but no data key. Steps 1 and 2 are sent before the run stops at step
    // 3.
    EXPECT_FALSE(FlashResetSequence(ctx, 3, 2, 2));
    EXPECT_EQ(Commands(kWriteBlock).size(), 2u) << "steps 1 and 2 stay done";
    EXPECT_FALSE(FlashReadSequence(ctx, 2, 2, 2));
    EXPECT_FALSE(FlashUnProtectSequence(ctx, 0, 2, 2, 2));
    // Reset and Read messages leave out the width prefix, while the unprotect message keeps it.
    EXPECT_EQ(notifier.Texts(), (std::vector<std::string>{"Invalid Flash INI file : Reset3D",
                                                          "Invalid Flash INI file : Read2A",
                                                          "Invalid Flash INI file : 16UnprotectSector2D"}));
    // Counts below 1 run nothing.
    sim.log_clear();
    EXPECT_TRUE(FlashResetSequence(ctx, 0, 2, 2));
    EXPECT_TRUE(FlashUnProtectSequence(ctx, 0, -1, 2, 2));
    EXPECT_TRUE(Log().empty());

    SequenceContext bad = Context("[CMD]\n16Reset1A=0\n16Reset1D=FO\n", 21, true, 0, {16, 1});
    // "FO" is not a hex number, so the conversion throws instead of reporting through the
    // notifier.
    EXPECT_THROW(FlashResetSequence(bad, 1, 2, 2), ConversionError);
}

TEST_F(Sequences, FailedWriteStopsResetButNotUnprotect)
{
    UseBoard("demo", 21);
    // With no command entry on the parallel interface, every write fails.
    comm->Parallel().ptDoCommand = nullptr;  // nothing can be sent
    SequenceContext ctx = Context("[CMD]\n16Reset1A=0\n16Reset1D=$F0\n16Read1A=0\n16Read1D=$F0\n"
                                  "16UnprotectSector1A=0\n16UnprotectSector1D=$60\n[DEV]\nSingleUnPro=1\n",
                                  21, true, 0, {16, 1});
    EXPECT_FALSE(FlashResetSequence(ctx, 1, 2, 2));
    EXPECT_FALSE(FlashReadSequence(ctx, 1, 2, 2));
    // Unprotect reports success and adds no message even though nothing could be written.
    EXPECT_TRUE(FlashUnProtectSequence(ctx, 0, 1, 2, 2));
    EXPECT_EQ(notifier.Texts(), (std::vector<std::string>{"Reset of Flash Failed : Write Sequence Failure",
                                                          "Read of Flash Failed : Write Sequence Failure"}));
    // Reloads the probe library after the command entry was cleared above.
    comm->LoadProbeLibrary();
}

TEST_F(Sequences, UnprotectWalksTheSectors)
{
    UseBoard("mpc860", 2);
    const std::string steps = "[CMD]\n16UnprotectSector1A=$555\n16UnprotectSector1D=$60\n"
                              "16UnprotectSector2A=1\n16UnprotectSector2D=READ\n";
    // SectorSize3 changes the step from sector 3 on; two chips double every size.
    SequenceContext ctx = Context(steps + "[DEV]\nSectorCount=4\nSectorSize=$4000\nSectorSize3=$8000\n", 2, false,
                                  0, {16, 2});
    ctx.unlockDelayMs = 5;
    ASSERT_TRUE(FlashUnProtectSequence(ctx, 0xFFC00000, 2, 2, 4));
    const auto writes = Commands(kWriteBlock);
    const auto reads = Commands(kReadBlock);
    ASSERT_EQ(writes.size(), 4u);
    ASSERT_EQ(reads.size(), 4u);
    // Sector starts: 0xFFC00000, plus $8000 gives 0xFFC08000, plus $8000 gives 0xFFC10000, plus
    // $10000 gives 0xFFC20000.
    const std::uint32_t bases[] = {0xFFC00000, 0xFFC08000, 0xFFC10000, 0xFFC20000};
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(BigAt(writes[k], 2, 4), bases[k] + 0x555 * 4) << k;
        EXPECT_EQ(writes[k][6], 4);
        // Read step address 1 is one 4-byte bus word past the sector start.
        EXPECT_EQ(BigAt(reads[k], 2, 4), bases[k] + 4) << k;
        EXPECT_EQ(reads[k][6], 0);             // access size 0
        EXPECT_EQ(BigAt(reads[k], 8, 2), 2u);  // one byte per chip
    }
    EXPECT_EQ(sleeper.calls, 4u);
    // One wait of unlockDelayMs per sector: 4 calls of 5 ms each make 20 ms.
    EXPECT_EQ(sleeper.totalMilliseconds, 20u);

    // SingleUnPro=1: once, at the flash start, however many sectors there are.
    sim.log_clear();
    SequenceContext single = Context(steps + "[DEV]\nSingleUnPro=1\nSectorCount=35\nSectorSize=$4000\n", 2, false, 0, {16, 2});
    ASSERT_TRUE(FlashUnProtectSequence(single, 0xFFC00000, 2, 2, 4));
    ASSERT_EQ(Commands(kWriteBlock).size(), 1u);
    // Only one write is sent, at the flash start: 0xFFC00000 + $555 × 4 = 0xFFC01554.
    EXPECT_EQ(BigAt(Commands(kWriteBlock)[0], 2, 4), 0xFFC01554u);
}

TEST_F(Sequences, Unprotect64UsesWideAddresses)
{
    UseBoard("mips64", 94);
    SequenceContext ctx = Context("[CMD]\n16UnprotectSector1A=$555\n16UnprotectSector1D=$60\n"
                                  "[DEV]\nSectorCount=2\nSectorSize=$10000\n",
                                  94, false, 0, {16, 1});
    // A 64-bit variant that takes the flash start as a 64-bit value.
    ASSERT_TRUE(Flash64UnProtectSequence(ctx, 1, 2, 0xFFFFFFFFBFC00000ull));
    const auto writes = Commands(kWriteBlock);
    ASSERT_EQ(writes.size(), 2u);
    // The second sector starts at base + $10000, and one 16-bit chip puts $555 × 2 = 0xAAA past
    // it. The 8-byte address starts at byte 2.
    EXPECT_EQ(BigAt(writes[1], 2, 8), 0xFFFFFFFFBFC10AAAull);
    // The wider address pushes the data to byte 15, where $60 appears as 00 60 in big-endian
    // order.
    EXPECT_EQ(Bytes(writes[1].begin() + 15, writes[1].end()), (Bytes{0x00, 0x60}));
}
