// No command allocates: the command and reply blocks live in the link (in memory
// shared with the probe host) and are reused.
#include "TTargetComm.h"

#include "Notifier.h"
#include "Sleeper.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<long> gAllocations{0};
}

void *operator new(std::size_t size)
{
    ++gAllocations;
    if (void *p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void operator delete(void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }

// Without a library (the link's own work) and with the simulated one in its probe
// host (the round trip through the host as well).
class NoAllocation : public ::testing::TestWithParam<const char *> {};

TEST_P(NoAllocation, CommandsAndReplyHelpersDoNotAllocate)
{
    RecordingNotifier notifier;
    CountingSleeper sleeper;
    auto comm = std::make_unique<TTargetComm>(notifier, sleeper, GetParam());
    comm->Configure(64, "10.0.0.7", "1000", "115200");
    comm->Connect();
    std::uint8_t data[1024] = {};
    std::uint32_t regs[4] = {};
    std::uint8_t buffer[300];
    std::uint8_t error;

    long before = gAllocations.load();
    comm->AreYouThere();
    comm->InitializeTarget(0x0909, 21);
    comm->InitializeScanChain(1, 2, data);
    comm->DefineChainDevice(1, 5, 0xFFFFFFFF, 1);
    comm->WriteRegister(1, regs, 4);
    comm->ReadMemory(0x1000, 4, 256);
    comm->WriteMemory64(0x1000, 4, 0, 200, data);
    comm->WriteMemoryBlock(0x1000, 4, 0, 0, sizeof data, data);
    comm->ReadMemoryBlock64(0x1000, 4, 0, 1024);
    comm->TargetSpecificCommand(8, data);
    comm->SetupWrite(1, 2, 3, 4);
    comm->GetProbeInfo();
    comm->ReadStatus(error);
    comm->CopyReply(buffer, sizeof buffer);
    comm->CopyReply64(buffer, sizeof buffer);
    EXPECT_EQ(gAllocations.load() - before, 0);
}

INSTANTIATE_TEST_SUITE_P(Links, NoAllocation, ::testing::Values("/nonexistent-probe-folder", ROMWRITE_BIN_DIR));
