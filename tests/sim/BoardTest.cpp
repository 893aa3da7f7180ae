// Every sample board loads, comes up through the probe and shows its flash IDs.
#include "SimFixture.h"

#include <filesystem>
#include <fstream>
#include <regex>

namespace {

// Fixture with nothing added beyond the simulator fixture.
class Boards : public SimTest {};

// What Inspect learns from a board file; cpuType stays -1 when no CpuType line exists, which the
// assertion in the sweep catches.
struct BoardInfo {
    int cpuType = -1;
    bool big = false;
    bool chain = false;
};

// Scans the board file line by line; when several lines match CpuType, the last one wins.
// Endian=BIG and [Chain] must match the whole line exactly.
BoardInfo Inspect(const std::string &path)
{
    BoardInfo info;
    std::ifstream in(path);
    std::string line;
    std::smatch m;
    while (std::getline(in, line)) {
        if (std::regex_search(line, m, std::regex("^CpuType=(\\d+)"))) info.cpuType = std::stoi(m[1]);
        if (line == "Endian=BIG") info.big = true;
        if (line == "[Chain]") info.chain = true;
    }
    // These CPU type numbers count as big-endian whatever the file says: 0, 4, 76, 2 through 9 and
    // 82 through 105.
    if (info.cpuType == 0 || info.cpuType == 76 || info.cpuType == 4 || (info.cpuType >= 2 && info.cpuType <= 9) ||
        (info.cpuType >= 82 && info.cpuType <= 105))
        info.big = true;
    return info;
}

TEST_F(Boards, EverySampleBoardComesUpAndHaltsWithRamAndFlash)
{
    std::string folder = std::string(ROMWRITE_SOURCE_DIR) + "/sim/boards";
    int count = 0;
    for (const auto &entry : std::filesystem::directory_iterator(folder)) {
        // Only .ini files count as boards; any other file in the folder is skipped.
        if (entry.path().extension() != ".ini") continue;
        ++count;
        SCOPED_TRACE(entry.path().filename().string());
        // TimeScale is set back to 0 after each reset because the board file may set its own
        // value.
        ASSERT_EQ(0, tremlets_control_reset(entry.path().c_str())) << tremlets_control_last_error();
        Set("TimeScale", "0");
        BoardInfo info = Inspect(entry.path());
        ASSERT_GE(info.cpuType, 0);
        Send({0x55, 0xF0, 0x30});
        ASSERT_EQ(0xF0, Echo());
        std::uint8_t target = 0x55;
        // A chained board takes the chain form of the set-up command with the CPU type inside it,
        // and later commands are addressed to 0x56 instead of 0x55.
        if (info.chain) {
            Send({0x55, 0x1A, 0x00, 0x01, 0x00, 0x03, 255, static_cast<std::uint8_t>(info.cpuType), 255});
            target = 0x56;
        } else {
            Send({0x55, 0x10, 0x00, 0x01, static_cast<std::uint8_t>(info.cpuType)});
        }
        ASSERT_EQ(0, Error());
        Send({target, 0x24});
        // Status 0x04 means the CPU came up halted.
        EXPECT_EQ(0x04, Status());
        // The checksummed queries answer for the active target.
        std::uint8_t q[] = {target, 0xE1, 0x1F}, r[16] = {};
        do_command(q, r);
        // Byte 1 of a checksummed query's reply is checked instead of the echo used by the other
        // commands.
        EXPECT_EQ(0xB0, r[1]);
    }
    // At least 17 boards must have been found, so an empty or wrong folder fails instead of
    // passing with no checks.
    EXPECT_GE(count, 17);
}

TEST_F(Boards, SampleBoardsAreFoundByNameNextToTheLibrary)
{
    // A reset accepts a bare board name or a name with .ini, and in both cases reports the name
    // without the extension; an unknown name gives -1.
    ASSERT_EQ(0, tremlets_control_reset("mips32")) << tremlets_control_last_error();
    EXPECT_STREQ("mips32", tremlets_control_board_name());
    ASSERT_EQ(0, tremlets_control_reset("chain.ini")) << tremlets_control_last_error();
    EXPECT_STREQ("chain", tremlets_control_board_name());
    EXPECT_EQ(-1, tremlets_control_reset("no-such-board"));
}

// The CPU preparation of the special CPUs touches these addresses and registers.
TEST_F(Boards, SpecialCpuPreparationFindsItsRegistersAndMemory)
{
    ASSERT_EQ(0, tremlets_control_reset("mpc8540")) << tremlets_control_last_error();
    Set("TimeScale", "0");
    Bringup(86);
    Send({0x55, 0xE0, 0, 8, 0, 0, 0, 3, 0, 0, 0, 1});
    EXPECT_EQ(0, Error());
    const std::uint32_t ram = 0xF0000000;
    // Every register and memory address the preparation touches must take a 4-byte write without
    // error; the address is printed on failure.
    for (std::uint32_t a : {0xFF705000u, 0xFF720E44u, 0xFF720000u, 0xFF720100u, 0xFF700020u, 0xFF720000u + 0u,
                            ram + 0x860, ram + 0x8F0}) {
        WriteBlock(a, 4, {0, 0, 0x10, 0});
        EXPECT_EQ(0, Error()) << std::hex << a;
    }
    // Twenty bytes written 4 at a time from 0xFFFFF000.
    WriteBlock(0xFFFFF000, 4, Bytes(20, 0));
    EXPECT_EQ(0, Error());
    for (unsigned r : {624u, 625u, 626u, 627u, 628u, 2u, 312u, 308u, 309u, 63u, 406u, 415u, 1008u, 2146u}) {
        WriteRegister(r, 1);
        EXPECT_EQ(0, Error()) << r;
    }

    // Each board switch resets and re-sets TimeScale before bring-up with that board's CPU type.
    ASSERT_EQ(0, tremlets_control_reset("sc520"));
    Set("TimeScale", "0");
    Bringup(40);
    for (unsigned r : {0u, 4u, 17u, 22u, 49u, 54u, 60u}) {
        WriteRegister(r, 1);
        EXPECT_EQ(0, Error()) << r;
    }
    WriteBlock(0xFFFEF080, 1, {0});
    EXPECT_EQ(0, Error());

    ASSERT_EQ(0, tremlets_control_reset("mpc555"));
    Set("TimeScale", "0");
    Bringup(2);
    EXPECT_EQ(0x04000000u, ReadRegister(638));  // IMMR: PARTNUM 04h, MASKNUM 00h
    for (std::uint32_t a : {0x2FC000u, 0x2FC004u, 0x2FC100u, 0x2FC800u, 0x2FC808u, 0x2FC840u, 0x2FC848u}) {
        WriteBlock(a, 4, {0, 0, 0, 0});
        EXPECT_EQ(0, Error()) << std::hex << a;
    }
}

TEST_F(Boards, ByteModeChipUsesByteUnlockAddresses)
{
    // An 8-bit chip in byte mode whose first sector is 0x4000 bytes, so sector 1 starts at 0x4000.
    UseBoard("[Board]\nCpuType=21\n[Ram]\nBase=0x20000000\nSize=0x100\n"
             "[Flash]\nType=AMD\nBase=0\nChipWidth=8\nByteMode=1\nSectors=0x4000,2*0x2000,0x8000,31*0x10000\n"
             "DeviceId=0x49\nProtected=1\n");
    Bringup(21);
    // The three command cycles go to byte addresses 0xAAA, 0x555 and 0xAAA, one byte each.
    for (auto [a, v] : {std::pair{0xAAA, 0xAA}, {0x555, 0x55}, {0xAAA, 0x90}})
        WriteBlock(a, 1, {static_cast<std::uint8_t>(v)});
    EXPECT_EQ(Bytes({0x01}), ReadBlock(0, 1, 1));
    // Offset 2 returns the DeviceId the board file gave.
    EXPECT_EQ(Bytes({0x49}), ReadBlock(2, 1, 1));
    EXPECT_EQ(Bytes({0x01}), ReadBlock(0x4000 + 4, 1, 1));  // sector 1 protected
}

}  // namespace
