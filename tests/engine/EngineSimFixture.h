#pragma once
// The probe link bound to the simulated probe library (in its probe host), with the
// extra test controls the engine tests use (direct memory and register access).
#include "SimLinkFixture.h"

#include "NumberEntry.h"
#include "ObjectReader.h"
#include "SpecialSetup.h"

#include <chrono>
#include <thread>

// The simulator's direct memory and register access, in the link's probe host.
struct SimMemory : SimControl {
    using SimControl::SimControl;

    Bytes Read(std::uint64_t address, std::size_t count)
    {
        Bytes b(count);
        if (read_memory(0, address, b.data(), count) != 0)
            b.clear();
        return b;
    }
    std::uint64_t Register(unsigned number)
    {
        std::uint64_t v = 0;
        read_register(0, number, &v);
        return v;
    }
};

// Reads a big-endian number from a logged command block.
inline std::uint64_t BigAt(const Bytes &b, std::size_t at, unsigned bytes)
{
    std::uint64_t v = 0;
    for (unsigned i = 0; i < bytes && at + i < b.size(); ++i)
        v = (v << 8) | b[at + i];
    return v;
}

class EngineSim : public SimLink {
protected:
    void SetUp() override
    {
        SimLink::SetUp();
        mem = SimMemory(*comm);
        // Mini instruction cache jobs run on a worker thread: let it have the CPU
        // while the engine's wait turns pass.
        sleeper.onSleep = [](unsigned) { std::this_thread::sleep_for(std::chrono::microseconds(200)); };
    }

    // Loads a sample board of sim/boards and brings the probe up for its CPU, halted.
    void UseBoard(const std::string &name, std::uint8_t cpuType)
    {
        const std::string file = std::string(ROMWRITE_SOURCE_DIR) + "/sim/boards/" + name + ".ini";
        ASSERT_EQ(sim.reset(file.c_str()), 0) << sim.last_error();
        sim.set("TimeScale", "0");
        Bring(cpuType);
    }

    // The logged commands with the given code, in order.
    std::vector<Bytes> Commands(std::uint8_t code)
    {
        std::vector<Bytes> out;
        for (const Bytes &b : Log())
            if (b.size() > 1 && b[1] == code)
                out.push_back(b);
        return out;
    }

    // Downloads a driver image of the program folder into the work area as target
    // set-up does: blocks of up to 400h bytes (the SC520's first one relocated), or the mini
    // instruction cache image as one raw command.
    void Download(const std::string &driver, std::uint64_t workArea, bool wide, bool miniCache, bool sc520 = false)
    {
        TObjectReader reader(notifier, numbers);
        ASSERT_TRUE(reader.Open(std::string(ROMWRITE_BIN_DIR) + "/" + driver, 1));
        std::vector<std::uint8_t> block(TObjectReader::kRecordBufferSize);
        std::uint32_t address = 0;
        std::uint16_t length = 0;
        if (miniCache) {
            ASSERT_TRUE(reader.ReadBlock(0x800, address, block.data(), length));
            Bytes cmd = {0, 0, 0, 7, std::uint8_t((length + 31) / 32), 0, 0, 0};
            cmd.insert(cmd.end(), block.begin(), block.begin() + length);
            ASSERT_EQ(comm->TargetSpecificCommand(std::uint16_t(cmd.size()), cmd.data()), 1);
            ASSERT_TRUE(comm->CheckReply()) << notifier.Last();
            return;
        }
        while (reader.ReadBlock(0x400, address, block.data(), length)) {
            std::string error;
            if (sc520 && address == 0) {
                ASSERT_TRUE(RelocateSc520Block(block.data(), length, std::uint32_t(workArea), error)) << error;
            }
            const std::uint64_t at = workArea + address;
            const int sent = wide ? comm->WriteMemoryBlock64(at, 1, 1, 0, length, block.data())
                                  : comm->WriteMemoryBlock(std::uint32_t(at), 1, 1, 0, length, block.data());
            ASSERT_EQ(sent, 1);
            ASSERT_TRUE(comm->CheckReply()) << notifier.Last();
        }
        reader.Close();
    }

    SimMemory mem;
    NumberEntry numbers{notifier};
};
