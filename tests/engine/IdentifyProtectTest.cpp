// Flash identification and sector protection replayed on the simulated boards:
// the codes read back, the protection bits the chips report, and protecting.
#include "EngineSimFixture.h"

#include "FlashIdentification.h"
#include "SectorProtection.h"
#include "TLargeIniFile.h"

namespace {

// Runs flash identification and sector protection on the simulated boards in kBoards. The boards
// cover both CPU byte orders, 8- and 16-bit chips, up to four chips side by side, and chips wired
// in swapped byte order. Each test builds a FlashIdSetup or ProtectSetup from a BoardCase through
// the fixture, with the command section looked up in flash.ini. It then checks the engine's
// results against the command blocks the simulator logged, picked out by their command byte. A
// ProtectController must run FormShow() before its lists and enable flags mean anything, and error
// paths are checked through the messages the notifier collects.
constexpr std::uint8_t kReadBlock = 0x41, kWriteMem = 0x33, kReadMem = 0x32;

struct BoardCase {
    const char *board;
    std::uint8_t cpuType;
    bool little;
    bool swapped;  // chips wired in the other byte order ("Endian Changed")
    // Flash start address on the target; 64-bit MIPS uses a sign-extended address.
    std::uint64_t base;
    const char *device;
    BusGeometry g;
};

class Identify : public EngineSim {
protected:
    void SetUp() override
    {
        EngineSim::SetUp();
        flashIni = std::make_unique<TLargeIniFile>(std::string(ROMWRITE_SOURCE_DIR) + "/data/flash.ini", notifier);
    }
    FlashIdSetup IdSetup(const BoardCase &c) const
    {
        FlashIdSetup s;
        s.cpuType = c.cpuType;
        s.littleEndian = c.little;
        s.endianChanged = c.swapped;
        s.vendorName = "AMD";
        s.deviceSection = c.device;
        // Each device section names its command section under CommandType, so the setups follow
        // flash.ini rather than a fixed name.
        s.commandSection = flashIni->ReadString(c.device, "CommandType", "");
        s.flashBase = c.base;
        s.geometry = c.g;
        return s;
    }
    ProtectSetup Protect(const BoardCase &c) const
    {
        ProtectSetup s;
        s.cpuType = c.cpuType;
        s.littleEndian = c.little;
        s.endianChanged = c.swapped;
        s.deviceSection = c.device;
        s.commandSection = flashIni->ReadString(c.device, "CommandType", "");
        s.flashStart = c.base;
        s.geometry = c.g;
        return s;
    }
    // Sample boards of sim/boards, or the boards of this folder.
    void UseBoard(const std::string &name, std::uint8_t cpuType)
    {
        // A board file in this test folder takes precedence. Otherwise the fixture's own sample
        // board of that name is loaded.
        const std::string own = std::string(ROMWRITE_SOURCE_DIR) + "/tests/engine/boards/" + name + ".ini";
        if (!std::filesystem::exists(own))
            return EngineSim::UseBoard(name, cpuType);
        ASSERT_EQ(sim.reset(own.c_str()), 0) << sim.last_error();
        // TimeScale 0 keeps the simulated chip timings from slowing the tests.
        sim.set("TimeScale", "0");
        Bring(cpuType);
    }
    std::unique_ptr<TLargeIniFile> flashIni;
};

// Order matters: tests pick boards by index, for example 3 for two 16-bit chips on a big-endian
// CPU, 6 for xscale-ram and 11 for the swapped StrataFlash pair.
const BoardCase kBoards[] = {
    {"demo", 21, true, false, 0, "AM29LV160DB", {16, 1}},
    {"arm7", 12, true, false, 0x01000000, "AM29LV040B", {8, 1}},
    {"cpu32", 0, false, false, 0, "AM29LV160DB", {16, 1}},
    {"mpc860", 2, false, false, 0xFFC00000, "AM29LV160DB", {16, 2}},
    {"mpc603", 7, false, false, 0xFFE00000, "AM29LV040B", {8, 4}},
    {"mips64", 94, false, false, 0xFFFFFFFFBFC00000ull, "AM29LV160DBx2", {16, 1}},
    {"xscale-ram", 64, true, false, 0xF0000000, "28F128J3", {16, 1}},
    {"ppc440gp", 104, false, false, 0xFFC00000, "28F320C3B", {16, 1}},
    {"mpc860-strata", 2, false, false, 0xFFC00000, "28F128J3", {16, 2}},
    // The 16-bit chip wired in the other byte order: the commands go out per chip reversed.
    {"mips32", 90, false, true, 0xBFC00000, "AM29LV160DB", {16, 1}},
    {"ixp425", 61, false, false, 0x50000000, "28F128J3", {16, 1}},  // big-endian XScale
    // Two StrataFlash chips wired in the other byte order: lock commands and status per chip reversed.
    {"mpc860-strata-swapped", 2, false, true, 0xFFC00000, "28F128J3", {16, 2}},
};

}  // namespace

TEST(FlashIdCodes, ReplicatedOverTheChips)
{
    // The code is copied into each chip's lane of the bus word: two 16-bit lanes give 0x0089
    // twice.
    EXPECT_EQ(ReplicateOverChips(0x89, 16, 2), 0x00890089u);
    EXPECT_EQ(ReplicateOverChips(0x01, 8, 4), 0x01010101u);
    EXPECT_EQ(ReplicateOverChips(0x2249, 16, 4), 0x2249224922492249u);
    // The code is first cut to the chip width, so 0x1234 on 8-bit chips keeps only 0x34, and eight
    // of them fill 64 bits.
    EXPECT_EQ(ReplicateOverChips(0x1234, 8, 8), 0x3434343434343434u);
    EXPECT_EQ(ReplicateOverChips(0x1234, 16, 1), 0x1234u);
    // Four 32-bit chips make a 128-bit word, which does not fit, so the bad-code marker comes
    // back. Three 16-bit chips are refused too.
    EXPECT_EQ(ReplicateOverChips(0x12, 32, 4), kBadCode);
    EXPECT_EQ(ReplicateOverChips(0x12, 16, 3), kBadCode);
}

// Every board's chips answer with the codes flash.ini expects for its device,
// whatever the CPU's byte order, the chip width and the chips side by side.
TEST_F(Identify, ReadCodesMatchTheDescriptionOnEveryBoard)
{
    for (const BoardCase &c : kBoards) {
        SCOPED_TRACE(c.board);
        UseBoard(c.board, c.cpuType);
        FlashIdentification id(*comm, notifier, sleeper, numbers, *flashIni, IdSetup(c));
        const FlashIdResult r = id.Read();
        EXPECT_NE(r.expectedManufacturer, kBadCode);
        EXPECT_EQ(r.readManufacturer, r.expectedManufacturer) << r.readManufacturerText;
        EXPECT_EQ(r.readDevice, r.expectedDevice) << r.readDeviceText << " vs " << r.expectedDeviceText;
        EXPECT_EQ(r.readManufacturerText, r.expectedManufacturerText);
        // Every board must identify without a single notifier message. Clearing the notifier keeps
        // one board's messages out of the next board's check.
        EXPECT_TRUE(notifier.entries.empty()) << notifier.Last();
        notifier.Clear();
    }
}

TEST_F(Identify, FieldsHeaderAndTheSequencesSent)
{
    numbers.SetHexPrefixDollar(true);
    const BoardCase c = kBoards[3];  // two 16-bit chips on a big-endian CPU
    UseBoard(c.board, c.cpuType);
    FlashIdentification id(*comm, notifier, sleeper, numbers, *flashIni, IdSetup(c));
    const FlashIdResult r = id.Read();
    EXPECT_EQ(r.header, "2 AMD AM29LV160DB");
    // Two chips double the codes: 0x0001 becomes $00010001.
    EXPECT_EQ(r.expectedManufacturerText, "$00010001");
    EXPECT_EQ(r.expectedDeviceText, "$22492249");
    // Reset (1 step) before each of the two identification sequences (4 steps each).
    const auto reads = Commands(kReadBlock);
    ASSERT_EQ(reads.size(), 2u);
    // Byte 6 of the block is the access size: one 4-byte bus word for two 16-bit chips.
    EXPECT_EQ(reads[0][6], 4) << "one bus word";
    // The device code sits at word 1, so the read goes to the flash start plus 1 word of 4 bytes:
    // 0xFFC00000 + 4.
    EXPECT_EQ(BigAt(reads[1], 2, 4), 0xFFC00004u) << "device code at word 1";
    // Two identification reads, each preceded by a 200 ms wait, make 400 ms.
    EXPECT_EQ(sleeper.totalMilliseconds, 400u) << "200 ms before each read";
    EXPECT_EQ(id.TransferByte(), 0);
}

// Four 32-bit chips side by side make a 128-bit bus word that no memory command carries: Flash
// ID is refused with a reason and sends nothing (the unreplicable code went out as a command).
TEST_F(Identify, FourThirtyTwoBitChipsAreRefusedAndNothingIsSent)
{
    const BoardCase c = {"arm1136", 23, true, false, 0xA0000000, "EX29LV32032", {32, 4}};
    UseBoard(c.board, c.cpuType);
    // An empty refusal text means Flash ID is allowed, so {32, 2} passes and {32, 4} does not.
    EXPECT_NE(FlashIdRefusal(c.g), "");
    EXPECT_EQ(FlashIdRefusal({32, 2}), "");
    FlashIdentification id(*comm, notifier, sleeper, numbers, *flashIni, IdSetup(c));
    const FlashIdResult r = id.Read();
    EXPECT_EQ(r.readManufacturer, kBadCode);
    // None of the three block commands may appear: the refusal happens before anything goes out.
    EXPECT_TRUE(Commands(0x40).empty());
    EXPECT_TRUE(Commands(kWriteMem).empty());
    EXPECT_TRUE(Commands(kReadBlock).empty());
}

TEST_F(Identify, ReadAtAddressEightReadsFourAndXScaleTransfersInSpaceTwo)
{
    BoardCase c = kBoards[6];
    UseBoard(c.board, c.cpuType);
    // A one-step GetMC sequence that only reads at step address 4, built from inline text instead
    // of flash.ini.
    const auto ini = TLargeIniFile::FromText("[D]\nCommandType=C\n[C]\n16GetMC1A=4\n16GetMC1D=READ\n", notifier);
    FlashIdSetup s = IdSetup(c);
    s.deviceSection = "D";
    s.commandSection = "C";
    s.flashBase = 0;
    FlashIdentification id(*comm, notifier, sleeper, numbers, ini, s);
    id.ExecuteSequence("GetMC", 1);
    const auto reads = Commands(kReadBlock);
    ASSERT_EQ(reads.size(), 1u);
    // The address field of the read block must hold 4.
    EXPECT_EQ(BigAt(reads[0], 2, 4), 4u);
    EXPECT_EQ(reads[0][7], 2) << "memory space = transfer byte for the XScale types";
}

TEST_F(Identify, MissingSequencesAndKeys)
{
    const BoardCase c = kBoards[0];
    UseBoard(c.board, c.cpuType);
    // Section D lacks DeviceID, C has no GetMCSequence and its second GetDID step has no data key,
    // and E declares a step whose keys are absent.
    const auto ini = TLargeIniFile::FromText("[D]\nManufacturersCode=1\n[C]\nGetDIDSequence=2\n16GetDID1A=$555\n"
                                             "16GetDID1D=$AA\n16GetDID2A=1\n[E]\nGetDIDSequence=1\n",
                                             notifier);
    FlashIdSetup s = IdSetup(c);
    s.deviceSection = "D";
    s.commandSection = "C";
    FlashIdentification id(*comm, notifier, sleeper, numbers, ini, s);
    const FlashIdResult r = id.Read();
    EXPECT_EQ(r.readManufacturer, kBadCode) << "no GetMCSequence";
    EXPECT_EQ(r.readDevice, kBadCode);
    EXPECT_EQ(r.expectedDevice, 0xBADu) << "DeviceID missing: 2989";
    // Step 2 of GetDID has an address but no data, so the run stops with that key's name.
    EXPECT_EQ(notifier.Texts(), std::vector<std::string>{"Invalid Flash INI file : 16GetDID2D"});
    notifier.Clear();
    s.commandSection = "E";
    FlashIdentification none(*comm, notifier, sleeper, numbers, ini, s);
    // A declared step whose address key is missing makes the sequence return the bad-code marker.
    EXPECT_EQ(none.ExecuteSequence("GetDID", 1), kBadCode);
    EXPECT_EQ(notifier.Texts(), std::vector<std::string>{"Invalid Flash INI file :16GetDID1A"});
}

// A board whose chips are not the device chosen shows the difference.
TEST_F(Identify, OtherChipsThanDescribedShowTheirOwnCodes)
{
    BoardCase c = kBoards[0];
    c.device = "AM29LV160DT";  // top boot block: device code 22C4, the board has 2249
    UseBoard(c.board, c.cpuType);
    FlashIdentification id(*comm, notifier, sleeper, numbers, *flashIni, IdSetup(c));
    const FlashIdResult r = id.Read();
    EXPECT_EQ(r.readManufacturer, r.expectedManufacturer);
    EXPECT_EQ(r.readDevice, 0x2249u);
    EXPECT_NE(r.readDevice, r.expectedDevice);
}

// ---- Protection ----

TEST_F(Identify, ProtectedSectorsAreListedOnAmdAndIntelChips)
{
    // These boards mix AMD and Intel command sets, one swapped AMD chip and the swapped
    // StrataFlash pair.
    for (const BoardCase &c : {kBoards[0], kBoards[3], kBoards[6], kBoards[8], kBoards[9], kBoards[11]}) {
        SCOPED_TRACE(c.board);
        UseBoard(c.board, c.cpuType);
        ProtectController p(*comm, notifier, numbers, *flashIni, Protect(c));
        p.FormShow();
        EXPECT_EQ(p.ProtectedList(), std::vector<std::string>{"(None)"});
        // Sectors 2 and 4 protected on the chips themselves.
        const std::uint64_t s2 = p.Sectors().sectors[1].start, s4 = p.Sectors().sectors[3].start;
        const std::string where = std::to_string(s2) + "," + std::to_string(s4);
        // The simulator takes the protected sectors as a comma-separated list of start addresses,
        // written here in decimal.
        ASSERT_EQ(sim.set("Protected", where.c_str()), 0) << sim.last_error();
        // FormShow reads the chips again, so the new protection bits show up in the list.
        p.FormShow();
        EXPECT_EQ(p.ProtectedList(), (std::vector<std::string>{"2", "4"}));
        EXPECT_TRUE(notifier.entries.empty()) << notifier.Last();
    }
}

TEST_F(Identify, ProtectingSectorsTwoToThreeThenTheChipRefusesToProgramThem)
{
    // Only the StrataFlash boards are used, because their command section has a
    // SetProtectionSequence, which the ProtectEnabled assertion needs.
    for (const BoardCase &c : {kBoards[6], kBoards[8], kBoards[11]}) {
        SCOPED_TRACE(c.board);
        UseBoard(c.board, c.cpuType);
        ProtectController p(*comm, notifier, numbers, *flashIni, Protect(c));
        p.FormShow();
        ASSERT_TRUE(p.ProtectEnabled());
        ASSERT_TRUE(p.CombosEnabled()) << "no method chosen acts as Specific Sectors";
        p.SetFromText("2");
        p.SetToText("3");
        // The first confirmation is declined, which protects nothing but still leaves one "Alert!"
        // message.
        notifier.confirmAnswers = {false};
        p.ProtectButtonClick();
        EXPECT_EQ(p.ProtectedList(), std::vector<std::string>{"(None)"}) << "Cancel protects nothing";
        ASSERT_EQ(notifier.entries.size(), 1u);
        EXPECT_EQ(notifier.entries[0].title, "Alert!");
        p.ProtectButtonClick();
        EXPECT_EQ(p.ProtectedList(), (std::vector<std::string>{"2", "3"}));
        EXPECT_TRUE(p.Protected());
        p.CancelButtonClick();
        EXPECT_EQ(notifier.Last(), "If you perform any other functions with the Flash Programmer after closing "
                                   "the Protect dialog your sectors will no longer be protected.");

        // Programming a word of sector 2 through the chip's own commands leaves it erased.
        const std::uint64_t s2 = p.Sectors().sectors[1].start;
        const Bytes before = mem.Read(s2, 2);
        // The first chip's command in the order that chip is wired in.
        const bool chipLittle = c.little != c.swapped;
        const Bytes cmd = chipLittle ? Bytes{0x40, 0x00} : Bytes{0x00, 0x40};
        const Bytes data = {0x12, 0x34};
        // The command word, then the data word, then the reset word, each written as one 2-byte
        // write at the sector start. Each call must return 1.
        ASSERT_EQ(comm->WriteMemory(std::uint32_t(s2), 2, 0, 2, cmd.data()), 1);
        ASSERT_EQ(comm->WriteMemory(std::uint32_t(s2), 2, 0, 2, data.data()), 1);
        const Bytes reset = chipLittle ? Bytes{0xFF, 0x00} : Bytes{0x00, 0xFF};
        ASSERT_EQ(comm->WriteMemory(std::uint32_t(s2), 2, 0, 2, reset.data()), 1);
        // A protected sector keeps its contents, so the bytes read afterwards match those read
        // before.
        EXPECT_EQ(mem.Read(s2, 2), before);
        notifier.Clear();
    }
}

TEST_F(Identify, EntireChipAndRangesThatProtectNothing)
{
    const BoardCase c = kBoards[6];
    UseBoard(c.board, c.cpuType);
    ProtectController p(*comm, notifier, numbers, *flashIni, Protect(c));
    p.FormShow();
    p.SetFromText("3");
    p.SetToText("2");
    p.ProtectButtonClick();  // To below From: nothing protected, state read again
    EXPECT_EQ(p.ProtectedList(), std::vector<std::string>{"(None)"});
    // Protected() turns true after any protect click, even one whose range covered nothing.
    EXPECT_TRUE(p.Protected());

    p.ProtectMethodRadioGroupClick(ProtectController::Method::EntireChip);
    EXPECT_FALSE(p.CombosEnabled());
    p.SetFromText("zz");  // the boxes do not matter for the entire chip
    p.ProtectButtonClick();
    // Protecting the entire chip lists every sector, so the list length equals the sector count.
    EXPECT_EQ(p.ProtectedList().size(), std::size_t(p.SectorCount()));

    p.ProtectMethodRadioGroupClick(ProtectController::Method::SpecificSectors);
    notifier.Clear();
    // Back on Specific Sectors, the leftover "zz" in From is parsed now and rejected.
    p.ProtectButtonClick();
    EXPECT_EQ(notifier.Texts(), std::vector<std::string>{"'zz' is not a valid integer value"});
    p.SetFromText("0");
    p.ProtectButtonClick();
    // From 0 is outside the range 1 to SectorCount and is reported with the valid bounds.
    EXPECT_EQ(notifier.Last(), "Sectors are numbered from 1 to " + std::to_string(p.SectorCount()));
}

TEST_F(Identify, RangeComboBoxesFollowEachOther)
{
    const BoardCase c = kBoards[6];
    UseBoard(c.board, c.cpuType);
    ProtectController p(*comm, notifier, numbers, *flashIni, Protect(c));
    p.FormShow();
    const int n = p.SectorCount();
    EXPECT_EQ(p.FromText(), "1");
    EXPECT_EQ(p.ToText(), std::to_string(n));
    p.SetToText("5");
    // Entering From limits its items to 1 up to the current To value, here 1 to 5.
    p.ProtectFromSectorComboboxEnter();
    EXPECT_EQ(p.FromItems(), (std::vector<std::string>{"1", "2", "3", "4", "5"}));
    p.SetFromText("3");
    p.ProtectToSectorComboboxEnter();
    // Entering To makes its items start at the current From value, 3, while its text stays at the
    // last sector.
    EXPECT_EQ(p.ToItems().front(), "3");
    EXPECT_EQ(p.ToText(), std::to_string(n));
}

// Step addresses count bus words; the steps' values travel in the target's order.
TEST_F(Identify, StepsOnTwoSixteenBitChipsOfABigEndianCpu)
{
    const BoardCase c = kBoards[3];
    UseBoard(c.board, c.cpuType);
    ProtectController p(*comm, notifier, numbers, *flashIni, Protect(c));
    p.FormShow();
    ASSERT_EQ(p.GetSteps().size(), 4u);
    // Step offsets are in bytes: step address $555 times the 4-byte bus word gives 0x1554.
    EXPECT_EQ(p.GetSteps()[0].offset, 0x555u * 4);
    EXPECT_EQ(p.GetSteps()[0].value, 0xAA00AA00u) << "swapped per chip, then replicated";
    const auto writes = Commands(kWriteMem);
    ASSERT_FALSE(writes.empty());
    // The first write goes to the flash start plus that offset: 0xFFC00000 + 0x1554.
    EXPECT_EQ(BigAt(writes[0], 2, 4), 0xFFC00000u + 0x1554);
    EXPECT_EQ(writes[0][6], 4) << "one bus word";
    // Bytes 9 to 12 carry the data in big-endian order, which is 0xAA00AA00 laid out as 00 AA 00
    // AA.
    EXPECT_EQ(Bytes(writes[0].begin() + 9, writes[0].begin() + 13), (Bytes{0x00, 0xAA, 0x00, 0xAA}));
    EXPECT_FALSE(p.ProtectEnabled()) << "AMD:LV8/16 has no SetProtectionSequence";
    // Even without a way to protect, the protection state is still read from the chips.
    EXPECT_FALSE(Commands(kReadMem).empty());
}

TEST_F(Identify, DefectiveProtectionDescriptions)
{
    const BoardCase c = kBoards[0];
    UseBoard(c.board, c.cpuType);
    struct Case {
        const char *command;
        // The messages that FormShow must produce for this description, in order.
        std::vector<std::string> texts;
    } cases[] = {
        {"", {"Invalid Flash INI file : GetProtectionSequence"}},
        {"GetProtectionSequence=1\n16GetProtection1A=0\n", {"Invalid Flash INI file : GetProtection1D"}},
        {"GetProtectionSequence=1\n16GetProtection1A=0\n16GetProtection1D=READ\n",
         {"Invalid Flash INI file : ProtectionMask"}},
        {"GetProtectionSequence=1\n16GetProtection1A=0\n16GetProtection1D=READ\nProtectionMask=1\n"
         "ProtectionValue=$DEAD\n",
         {"Invalid Flash INI file : ProtectionValue"}},
        {"GetProtectionSequence=1\n16GetProtection1A=0\n16GetProtection1D=READ\nProtectionMask=1\n"
         "ProtectionValue=1\nSetProtectionSequence=1\n16SetProtection1A=WRITE\n",
         {"Invalid Flash INI file : 16SetProtection1D"}},
        {"GetProtectionSequence=11\n",
         {"Invalid Flash INI file : GetProtectionSequence (11 steps; at most 10 are supported)"}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.command);
        notifier.Clear();
        // Every case gets the same two-sector device section, so only the command section varies.
        const auto ini = TLargeIniFile::FromText(std::string("[D]\nSectorCount=2\nSectorSize=$100\n[C]\n") +
                                                     k.command,
                                                 notifier);
        ProtectSetup s = Protect(c);
        s.deviceSection = "D";
        s.commandSection = "C";
        ProtectController p(*comm, notifier, numbers, ini, s);
        p.FormShow();
        EXPECT_EQ(notifier.Texts(), k.texts);
    }
}

TEST_F(Identify, FailedWriteEndsTheReadingWithTheSector)
{
    const BoardCase c = kBoards[0];
    UseBoard(c.board, c.cpuType);
    ProtectController p(*comm, notifier, numbers, *flashIni, Protect(c));
    // From here on, every block-write command answers with an error.
    sim.set("ErrorOn", "0x33:17");  // WriteMemory answers a bus error
    p.FormShow();
    ASSERT_GE(notifier.entries.size(), 2u);
    // Reading stops at the first sector that fails, and the last message names it.
    EXPECT_EQ(notifier.Last(), "Failure to write memory occured in Sector 1");
    EXPECT_EQ(p.ProtectedList(), std::vector<std::string>{"(None)"});
}
