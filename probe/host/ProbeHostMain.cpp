// romwrite-probe-host: loads the probe library and serves its do_command to the
// program that started it, through the shared channel (ProbeHostChannel.h).
//
// Started as: romwrite-probe-host <channel fd> <watch fd> <library>
//   channel fd  a memory file holding the Channel
//   watch fd    the read end of a pipe the program holds open; when it closes (the
//               program ends the host, or the program itself is gone) the host ends
//   library     the file to load: a full path, or a bare name that the dynamic
//               loader looks up on the system's library path
//
// The program never runs a line of the library itself: a library that hangs is
// ended with this process, and one that crashes takes only this process down.
#include "ProbeHostChannel.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>

using namespace probehost;

namespace {

extern "C" {
typedef void (*DoCommandFn)(unsigned char *command, unsigned char *reply);
}

// Waits until the program posts a request after `last` on `lane`.
std::uint32_t AwaitRequest(Lane &lane, std::uint32_t last, bool spin)
{
    if (spin) {
        for (int i = 0; i < SpinTurns; ++i) {
            std::uint32_t r = lane.request.load(std::memory_order_acquire);
            if (r != last)
                return r;
            CpuRelax();
        }
    }
    for (;;) {
        lane.hostSleeping.store(1, std::memory_order_seq_cst);
        std::uint32_t r = lane.request.load(std::memory_order_seq_cst);
        if (r == last)
            FutexWait(lane.request, last, -1);
        lane.hostSleeping.store(0, std::memory_order_relaxed);
        r = lane.request.load(std::memory_order_acquire);
        if (r != last)
            return r;
    }
}

void Answer(Lane &lane, std::uint32_t request)
{
    lane.done.store(request, std::memory_order_seq_cst);
    if (lane.programSleeping.load(std::memory_order_seq_cst))
        FutexWake(lane.done);
}

void CopyText(char *to, std::size_t size, const char *from)
{
    if (!from)
        from = "";
    std::snprintf(to, size, "%s", from);
}

// One test-control call. Only the library's tremlets_control_* entries are reachable.
void RunControl(void *library, ControlCall &c)
{
    c.name[sizeof c.name - 1] = 0;
    c.text[0][ControlTextSize - 1] = 0;
    c.text[1][ControlTextSize - 1] = 0;
    c.found = 0;
    c.result = 0;
    c.out = 0;
    c.resultText[0] = 0;
    static const char prefix[] = "tremlets_control_";
    if (std::strncmp(c.name, prefix, sizeof prefix - 1) != 0)
        return;
    void *fn = dlsym(library, c.name);
    if (!fn)
        return;
    c.found = 1;
    const char *t0 = c.textIsNull[0] ? nullptr : c.text[0];
    const char *t1 = c.textIsNull[1] ? nullptr : c.text[1];
    std::size_t length = c.dataLength > ControlDataSize ? ControlDataSize : std::size_t(c.dataLength);
    switch (c.shape) {
    case ControlShape::TextOfVoid:
        CopyText(c.resultText, ControlTextSize, reinterpret_cast<const char *(*)()>(fn)());
        break;
    case ControlShape::IntOfText:
        c.result = std::uint64_t(std::int64_t(reinterpret_cast<int (*)(const char *)>(fn)(t0)));
        break;
    case ControlShape::IntOfVoid:
        c.result = std::uint64_t(std::int64_t(reinterpret_cast<int (*)()>(fn)()));
        break;
    case ControlShape::IntOfReadMemory:
        c.result = std::uint64_t(std::int64_t(reinterpret_cast<int (*)(unsigned, std::uint64_t, unsigned char *, std::size_t)>(
            fn)(unsigned(c.args[0]), c.args[1], c.data, length)));
        break;
    case ControlShape::IntOfWriteMemory:
        c.result = std::uint64_t(std::int64_t(
            reinterpret_cast<int (*)(unsigned, std::uint64_t, const unsigned char *, std::size_t)>(fn)(
                unsigned(c.args[0]), c.args[1], c.data, length)));
        break;
    case ControlShape::IntOfReadRegister: {
        std::uint64_t value = 0;
        c.result = std::uint64_t(std::int64_t(reinterpret_cast<int (*)(unsigned, unsigned, std::uint64_t *)>(fn)(
            unsigned(c.args[0]), unsigned(c.args[1]), &value)));
        c.out = value;
        break;
    }
    case ControlShape::IntOfWriteRegister:
        c.result = std::uint64_t(std::int64_t(reinterpret_cast<int (*)(unsigned, unsigned, std::uint64_t)>(fn)(
            unsigned(c.args[0]), unsigned(c.args[1]), c.args[2])));
        break;
    case ControlShape::IntOfUnsigned:
        c.result = std::uint64_t(std::int64_t(reinterpret_cast<int (*)(unsigned)>(fn)(unsigned(c.args[0]))));
        break;
    case ControlShape::SizeOfVoid:
        c.result = reinterpret_cast<std::size_t (*)()>(fn)();
        break;
    case ControlShape::SizeOfIndexedBuffer:
        c.result = reinterpret_cast<std::size_t (*)(std::size_t, unsigned char *, std::size_t)>(fn)(
            std::size_t(c.args[0]), c.data, length);
        break;
    case ControlShape::VoidOfVoid:
        reinterpret_cast<void (*)()>(fn)();
        break;
    case ControlShape::IntOfTwoTexts:
        c.result = std::uint64_t(std::int64_t(reinterpret_cast<int (*)(const char *, const char *)>(fn)(t0, t1)));
        break;
    case ControlShape::U64OfVoid:
        c.result = reinterpret_cast<std::uint64_t (*)()>(fn)();
        break;
    case ControlShape::VoidOfU64:
        reinterpret_cast<void (*)(std::uint64_t)>(fn)(c.args[0]);
        break;
    default:
        c.found = 0;
        break;
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "romwrite-probe-host: started by Romwrite, not by hand\n");
        return 2;
    }
    const int channelFd = std::atoi(argv[1]);
    const int watchFd = std::atoi(argv[2]);
    const char *libraryFile = argv[3];

    void *mapped = mmap(nullptr, sizeof(Channel), PROT_READ | PROT_WRITE, MAP_SHARED, channelFd, 0);
    if (mapped == MAP_FAILED)
        return 3;
    close(channelFd);
    Channel &ch = *static_cast<Channel *>(mapped);
    if (ch.version != ChannelVersion)
        return 4;

    // The program closes its end of the watch pipe to end the host, and so does the
    // system when the program goes away: either way this process must not linger.
    std::thread([watchFd] {
        char byte;
        while (read(watchFd, &byte, 1) != 0) {
        }
        alarm(2); // a library that blocks its own unloading does not keep us alive
        std::exit(0);
    }).detach();

    void *library = dlopen(libraryFile, RTLD_NOW | RTLD_LOCAL);
    DoCommandFn entry = nullptr;
    if (!library) {
        const char *why = dlerror();
        CopyText(ch.loadError, sizeof ch.loadError, why);
        ch.load = LoadState::NotLoaded;
    } else {
        entry = reinterpret_cast<DoCommandFn>(dlsym(library, "do_command"));
        ch.load = entry ? LoadState::Ready : LoadState::NoEntry;
    }
    Answer(ch.start, 1);

    // Test-control calls are served apart from commands, so that a test can still
    // reach a library whose do_command hangs.
    if (library) {
        std::thread([&ch, library] {
            std::uint32_t last = 0; // the program starts every lane at 0
            for (;;) {
                last = AwaitRequest(ch.control, last, false);
                RunControl(library, ch.call);
                Answer(ch.control, last);
            }
        }).detach();
    }

    std::uint32_t last = 0; // the program starts every lane at 0, and may already have asked
    for (;;) {
        last = AwaitRequest(ch.command, last, true);
        std::uint32_t pair = ch.pair;
        if (entry && pair < PairCount)
            entry(ch.pairs[pair].command, ch.pairs[pair].reply);
        Answer(ch.command, last);
    }
}
