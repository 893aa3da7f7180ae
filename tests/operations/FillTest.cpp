// Fill on the simulated boards: the pattern as bytes in flash whatever the CPU's
// byte order, the entry checks, blocks and the runs that end early.
#include "FillController.h"
#include "ReadOperationsFixture.h"

namespace {

TEST(FillPatternTest, MostSignificantByteFirstFromTheFillStart)
{
    struct Case {
        std::uint32_t value;
        int bits;
        std::uint64_t phase;
        Bytes bytes;
    } cases[] = {
        {0xA5, 8, 0, {0xA5, 0xA5, 0xA5}},
        {0x1234, 16, 0, {0x12, 0x34, 0x12, 0x34, 0x12}},
        {0x12345678, 32, 0, {0x12, 0x34, 0x56, 0x78, 0x12, 0x34}},
        {0x12345678, 32, 1026, {0x56, 0x78, 0x12}},
    };
    for (const Case &c : cases) {
        Bytes out(c.bytes.size());
        FillPattern(out.data(), out.size(), c.value, c.bits, c.phase);
        EXPECT_EQ(out, c.bytes) << c.value;
    }
}

class Fill : public ReadOps {
protected:
    std::unique_ptr<FillController> Open()
    {
        auto c = std::make_unique<FillController>(*env);
        c->FormShow();
        return c;
    }
    // Fills and runs to the end; returns the label.
    std::string Run(const std::string &value, const std::string &size, const std::string &from, const std::string &to)
    {
        auto c = Open();
        c->valueText = value;
        c->sizeText = size;
        c->fromText = from;
        c->toText = to;
        c->FillButtonClick();
        EXPECT_TRUE(c->Running()) << notifier.Last();
        EXPECT_TRUE(RunTicks(*c));
        EXPECT_TRUE(c->Enabled(Control::Action));
        lastBlocks = c->BlockTotal();
        return c->Label();
    }
    std::uint32_t lastBlocks = 0;
};

TEST_F(Fill, PatternsOfEightSixteenAndThirtyTwoBits)
{
    ASSERT_TRUE(PrepareForWriting()) << notifier.Last();
    EXPECT_EQ(Run("$1234", "16", "$1000", "$1003"), "Fill Complete");
    EXPECT_EQ(Peek(0xFFE, 8), (Bytes{0xFF, 0xFF, 0x12, 0x34, 0x12, 0x34, 0xFF, 0xFF}));
    EXPECT_EQ(Run("$12345678", "32", "$2000", "$2007"), "Fill Complete");
    EXPECT_EQ(Peek(0x2000, 9), (Bytes{0x12, 0x34, 0x56, 0x78, 0x12, 0x34, 0x56, 0x78, 0xFF}));
    // 8 bits from an odd address on the 16-bit bus: the byte before keeps its value.
    EXPECT_EQ(Run("$A5", "8", "$3001", "$3003"), "Fill Complete");
    EXPECT_EQ(Peek(0x3000, 5), (Bytes{0xFF, 0xA5, 0xA5, 0xA5, 0xFF}));
    EXPECT_EQ(Run("$5A", "8", "$3010", "$3010"), "Fill Complete");  // one byte
    EXPECT_EQ(Peek(0x300F, 3), (Bytes{0xFF, 0x5A, 0xFF}));
    EXPECT_TRUE(notifier.entries.empty()) << notifier.Last();
}

TEST_F(Fill, BlocksOfOneKib)
{
    ASSERT_TRUE(PrepareForWriting()) << notifier.Last();
    EXPECT_EQ(Run("$C3", "8", "$10000", "$109C3"), "Fill Complete");  // 2500 bytes
    EXPECT_EQ(lastBlocks, 3u);
    EXPECT_EQ(Peek(0x10000, 2500), Bytes(2500, 0xC3));
    EXPECT_EQ(Peek(0x109C4, 1), Bytes{0xFF});
}

// From an address off a bus-word boundary a block is cut so that, widened to whole bus words,
// it still fits the driver's 1 KiB buffer.
TEST_F(Fill, BlocksFromAnAddressOffTheBusWordStillFit)
{
    ASSERT_TRUE(PrepareForWriting()) << notifier.Last();
    EXPECT_EQ(Run("$3C", "8", "$10001", "$10400"), "Fill Complete") << notifier.Last();  // 1024 bytes
    EXPECT_EQ(Peek(0x10000, 1026), [] {
        Bytes b(1026, 0x3C);
        b.front() = b.back() = 0xFF;
        return b;
    }());
    EXPECT_EQ(Run("$A55A", "16", "$20002", "$20C01"), "Fill Complete") << notifier.Last();  // 3 KiB
    Bytes pattern;
    for (int i = 0; i < 0xC00 / 2; ++i)
        pattern.insert(pattern.end(), {0xA5, 0x5A});
    EXPECT_EQ(Peek(0x20002, 0xC00), pattern);
    EXPECT_EQ(Peek(0x20000, 2), Bytes(2, 0xFF));
    EXPECT_EQ(Peek(0x20C02, 2), Bytes(2, 0xFF));
    EXPECT_TRUE(notifier.entries.empty()) << notifier.Last();
}

// The second chip of a device with 2ndChipStartAddress takes the program sequence aimed at it,
// also for a fill that runs from the first chip into the second.
TEST_F(Fill, IntoTheSecondChip)
{
    UseBoard("mips64", "CpuVendor=MIPS\nCpuChip=MIPS64_5Kc\nCpuEndian=BIG\nFlashVendor=AMD\nFlashChip=AM29LV160DBx2\n"
                       "RamAddress=$FFFFFFFF80000000\nFlashAddress=$FFFFFFFFBFC00000\nFlashWidth=16\n"
                       "FlashChipsPerSector=1\n");
    ASSERT_TRUE(PrepareForWriting()) << notifier.Last();
    EXPECT_EQ(Run("$81", "8", "$FFFFFFFFBFDFFE00", "$FFFFFFFFBFE003FF"), "Fill Complete") << notifier.Last();
    EXPECT_EQ(Peek(0xFFFFFFFFBFDFFE00, 0x600), Bytes(0x600, 0x81));
    EXPECT_EQ(Peek(0xFFFFFFFFBFE00400, 2), Bytes(2, 0xFF));
    EXPECT_TRUE(notifier.entries.empty()) << notifier.Last();
}

TEST_F(Fill, TheSameBytesOnABigEndianBoard)
{
    UseTopOfAddressSpace();
    ASSERT_TRUE(PrepareForWriting()) << notifier.Last();
    EXPECT_EQ(Run("$1234", "16", "$FFE01000", "$FFE01003"), "Fill Complete");
    EXPECT_EQ(Peek(0xFFE01000, 4), (Bytes{0x12, 0x34, 0x12, 0x34}));
}

TEST_F(Fill, PageFlashKeepsTheRestOfEachPage)
{
    // AT29C256: 64-byte pages, written whole; the fill runs over three of them.
    UseBoard("sc520", "CpuVendor=AdvancedMicroDevices\nCpuChip=SC520\nCpuEndian=LITTLE\nFlashVendor=Atmel\n"
                      "FlashChip=AT29C256\nRamAddress=$00001000\nFlashAddress=$02000000\nFlashWidth=8\n"
                      "FlashChipsPerSector=1\n");
    Put(0x02000030, {0x11, 0x22});
    Put(0x020000F0, {0x33});
    ASSERT_TRUE(PrepareForWriting()) << notifier.Last();
    EXPECT_EQ(Run("$1234", "16", "$02000040", "$020000AF"), "Fill Complete");
    EXPECT_TRUE(notifier.entries.empty()) << notifier.Last();
    EXPECT_EQ(lastBlocks, 2u);
    EXPECT_EQ(Peek(0x02000030, 2), (Bytes{0x11, 0x22}));  // the page before: untouched
    Bytes filled;
    for (int i = 0; i < 0x70 / 2; ++i)
        filled.insert(filled.end(), {0x12, 0x34});
    EXPECT_EQ(Peek(0x02000040, 0x70), filled);
    EXPECT_EQ(Peek(0x020000B0, 0x40), Bytes(0x40, 0xFF));  // the rest of the last page stays erased
    EXPECT_EQ(Peek(0x020000F0, 1), Bytes{0x33});

    // A bit that does not program ends the fill at its address.
    Fault("WeakBits", "0x02000101:0x01");
    EXPECT_EQ(Run("$00", "8", "$02000100", "$0200013F"), "Address: 0x02000101 Failed to Program");
}

TEST_F(Fill, EntryChecksShowEveryFailingRule)
{
    struct Case {
        const char *value, *size, *from, *to;
        std::vector<std::string> messages;
    } cases[] = {
        {"$100", "8", "$1000", "$1001", {"Fill value of $100 does not fit in 8 bits"}},
        {"-1", "16", "$1000", "$1001", {"Fill value of -1 does not fit in 16 bits"}},
        {"$1234", "16", "$1001", "$1004",
         {"16 Bit Fills Must Start on an Even Address", "16 Bit Fills Must End on an Odd Address"}},
        {"$1234", "16", "$1000", "$1000",
         {"16 Bit Fills Must End on an Odd Address", "Fill From Address Must be less than Fill To Address"}},
        {"1", "32", "$1000", "$1002", {"32 Bit Fills Must End on Addresses Divisable by 4 plus 3"}},
        {"1", "32", "$1002", "$1007", {"32 Bit Fills Must Start on an Address Divisable by 4"}},
        {"1", "8", "$2000", "$1000", {"Fill From Address Must be less than Fill To Address"}},
        {"1", "8", "$1FFFFF", "$200000", {"Fill Range Must Lie Within the Flash : $00000000 to $001FFFFF"}},
        {"zz", "8", "$1000", "$1001", {"zz is not a valid number. Entry Ignored"}},
    };
    context->numberEntry.SetHexPrefixDollar(true);
    for (const Case &c : cases) {
        notifier.Clear();
        auto f = Open();
        f->valueText = c.value;
        f->sizeText = c.size;
        f->fromText = c.from;
        f->toText = c.to;
        f->FillButtonClick();
        EXPECT_FALSE(f->Running());
        EXPECT_TRUE(f->Enabled(Control::Action));
        EXPECT_EQ(notifier.Texts(), c.messages) << c.value << " " << c.size << " " << c.from << ".." << c.to;
    }
}

TEST_F(Fill, RunsThatEndEarly)
{
    context->numberEntry.SetHexPrefixDollar(true);
    ASSERT_TRUE(PrepareForWriting()) << notifier.Last();
    {
        // A bit that will not program.
        Fault("WeakBits", "0x5002:0x01");
        EXPECT_EQ(Run("$00", "8", "$5000", "$50FF"), "Address: $00005002 Failed to Program");
        ClearFaults();
    }
    notifier.Clear();
    {
        // A non-zero error byte.
        auto c = Open();
        c->valueText = "0";
        c->fromText = "$6000";
        c->toText = "$60FF";
        c->FillButtonClick();
        ASSERT_TRUE(c->Running()) << notifier.Last();
        c->Tick(2, 0x08);
        EXPECT_FALSE(c->Running());
        EXPECT_EQ(c->Label(), "Sequence Aborted");
        ASSERT_FALSE(notifier.entries.empty());
        EXPECT_NE(notifier.Last().find("Target Communications Error"), std::string::npos);
    }
    ASSERT_TRUE(StopTargetChecked(*env)) << notifier.Last();
    notifier.Clear();
    {
        // A block that never finishes: after the limit, kept as time (15.64 s).
        Fault("TimeScale", "1000");
        auto c = Open();
        c->valueText = "0";
        c->fromText = "$7000";
        c->toText = "$70FF";
        c->FillButtonClick();
        ASSERT_TRUE(c->Running()) << notifier.Last();
        for (int i = 0; i < 15; ++i) {
            clock.Advance(std::chrono::seconds(1));
            Tick(*c);
        }
        EXPECT_TRUE(c->Running());
        clock.Advance(std::chrono::milliseconds(700));
        Tick(*c);
        EXPECT_FALSE(c->Running());
        EXPECT_EQ(c->Label(), "Sequence Aborted");
        EXPECT_EQ(notifier.Texts(), std::vector<std::string>{"Unable to Fill Flash Location : Erase Flash and Try Again"});
    }
}

} // namespace
