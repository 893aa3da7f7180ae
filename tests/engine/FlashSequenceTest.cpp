// Byte order, bus words and sequence parsing, without a target.
#include "FlashSequence.h"
#include "TFlashProbe.h"

#include "ConversionError.h"
#include "Notifier.h"
#include "NumberEntry.h"
#include "TLargeIniFile.h"

#include <gtest/gtest.h>

using Bytes = std::vector<std::uint8_t>;

TEST(SwapForTarget, ByCpuTypeSizeAndByteOrder)
{
    struct Case {
        std::uint8_t type;
        bool little;
        unsigned size;
        std::uint64_t in, out;
    } cases[] = {
        {0, false, 2, 0x1234, 0x3412},           // CPU32: always reversed
        {0, true, 4, 0x12345678, 0x78563412},    // ... whatever the setting
        {135, true, 2, 0x1234, 0x1234},          // Au1000 little-endian: unchanged
        {135, false, 2, 0x1234, 0x3412},         // ... big-endian: reversed
        {99, false, 4, 0x00AA00AA, 0xAA00AA00},  // PR1900 big-endian, as the other MIPS32 cores
        {99, true, 4, 0x00AA00AA, 0x00AA00AA},
        {7, false, 4, 0x12345678, 0x78563412},   // big-endian PowerPC with single-step start
        {21, true, 4, 0x12345678, 0x12345678},   // ARM little-endian: unchanged
        {21, false, 4, 0x12345678, 0x78563412},  // ARM big-endian: reversed
        {90, false, 2, 0xAABB, 0xBBAA},
        {141, false, 4, 0x00900090, 0x90009000},  // MIPS32 24K big-endian, as the other MIPS32 cores
        {141, true, 4, 0x00900090, 0x00900090},
        {94, false, 2, 0x00AA, 0xAA00},          // MIPS64 big-endian: 16-bit commands too
        {94, true, 2, 0x00AA, 0x00AA},
        {94, false, 8, 0x0011223344556677ull, 0x7766554433221100ull},
        {61, false, 4, 0x12345678, 0x78563412},  // XScale big-endian (IXP425): reversed like the ARM cores
        {60, false, 2, 0x0090, 0x9000},
        {64, true, 4, 0x12345678, 0x12345678},   // ... little-endian: unchanged
        {40, true, 4, 0x02005555, 0x02005555},   // SC520 (x86): memory order is the host's
        {87, false, 4, 0x12345678, 0x12345678},
        {0, false, 1, 0xAB, 0xAB},               // single bytes never change
        {0, false, 3, 0x123456, 0x123456},
    };
    for (const Case &c : cases)
        EXPECT_EQ(SwapForTarget(c.in, c.size, c.type, c.little), c.out)
            << "type " << int(c.type) << " size " << c.size << " little " << c.little;
}

TEST(BusWord, ReplicatesOverChipsInTargetOrder)
{
    struct Case {
        unsigned bits, chips;
        std::uint8_t type;
        bool little;
        std::uint32_t value;
        Bytes word;
    } cases[] = {
        {8, 1, 2, false, 0xAA, {0xAA}},
        {16, 1, 2, false, 0xAA, {0x00, 0xAA}},
        {16, 1, 21, true, 0xAA, {0xAA, 0x00}},
        {16, 2, 2, false, 0xAA, {0x00, 0xAA, 0x00, 0xAA}},
        {8, 2, 2, false, 0x55, {0x55, 0x55}},
        {8, 4, 21, true, 0x90, {0x90, 0x90, 0x90, 0x90}},
        {16, 4, 94, false, 0xF0, {0x00, 0xF0, 0x00, 0xF0, 0x00, 0xF0, 0x00, 0xF0}},
        {32, 2, 94, true, 0x98, {0x98, 0, 0, 0, 0x98, 0, 0, 0}},
        {32, 1, 23, true, 0x12345678, {0x78, 0x56, 0x34, 0x12}},
        {16, 3, 2, false, 0xAA, {}},  // no such bus: nothing is written
        {32, 4, 2, false, 0xAA, {}},
    };
    for (const Case &c : cases) {
        BusGeometry g{c.bits, c.chips};
        EXPECT_EQ(BusWordBytes(c.value, g, c.type, c.little), c.word) << c.bits << "x" << c.chips;
    }
}

TEST(SequenceParsing, StepsKeysAndSyntaxes)
{
    EXPECT_EQ(SequenceStepKey(16, "Reset", 2, 'A'), "16Reset2A");

    RecordingNotifier notifier;
    NumberEntry numbers(notifier);
    const TLargeIniFile ini = TLargeIniFile::FromText("[AMD:X]\n"
                                                      "GetProtectionSequence=3\n"
                                                      "8GetProtection1A=$555\n8GetProtection1D=0xAA\n"
                                                      "8GetProtection2A=x2AA\n8GetProtection2D= 85\n"
                                                      "8GetProtection3A=2\n8GetProtection3D=READ\n"
                                                      "GetMCSequence=2\n"
                                                      "8GetMC1A=0x555\n8GetMC1D=$90\n",
                                                      notifier);
    FlashSequence seq;
    std::string missing;
    ASSERT_TRUE(ReadFlashSequence(ini, "AMD:X", "GetProtection", "GetProtectionSequence", 8, AddressSyntax::Plain,
                                  numbers, seq, missing));
    ASSERT_EQ(seq.stepCount, 3);
    ASSERT_EQ(seq.steps.size(), 3u);
    EXPECT_EQ(seq.steps[0].offset, 0x555u);
    EXPECT_EQ(seq.steps[0].value, 0xAAu);
    EXPECT_EQ(seq.steps[1].offset, 0x2AAu);  // "x" is hex in the plain syntax
    EXPECT_EQ(seq.steps[1].value, 85u);
    EXPECT_EQ(seq.steps[2].kind, StepKind::Read);

    // Step 2 of GetMC is missing: the whole key is named.
    EXPECT_FALSE(ReadFlashSequence(ini, "AMD:X", "GetMC", "GetMCSequence", 8, AddressSyntax::NumberEntry, numbers,
                                   seq, missing));
    EXPECT_EQ(missing, "8GetMC2A");
    EXPECT_TRUE(notifier.entries.empty());

    // A data value that is neither READ nor a number is a conversion error.
    SequenceStep step;
    EXPECT_THROW(ParseStepData("READY", step), ConversionError);
}

TEST(AlgorithmClass, RowsAreTriedTopToBottom)
{
    struct Case {
        const char *commandType, *vendor;
        std::uint32_t cls;
    } cases[] = {
        {"ATMEL:C8", "Atmel", 5},          {"ATMEL:49SS", "Atmel", 3},     {"ATMEL:C8/16", "Atmel", 6},
        {"EXCIMER:32", "Excimer", 3},      {"INTEL:STRATAP30", "Intel", 6}, {"SHARP:P16", "Sharp", 6},
        {"MOTOROLA:CMF", "MotCMF", 7},     {"ST:30BLOCK", "MotC3F", 7},    // the vendor row comes first
        {"ST:STACKED30BLOCK", "ST", 6},    {"AMD:LV8/16", "AMD", 3},       {"INTEL:8/16", "MotCMFI", 6},
    };
    for (const Case &c : cases)
        EXPECT_EQ(TFlashProbe::AlgorithmClass(c.commandType, c.vendor), c.cls) << c.commandType << " " << c.vendor;
}
