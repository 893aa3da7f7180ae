#pragma once
// The single link to the probe library: connection kind and port, the bound
// entry point, and the command and reply blocks that every probe command reuses.
//
// The library runs in a probe host process of our own (ProbeHost.h): loading the
// library starts a host, unloading ends it. A host that ends by itself (the library
// crashed or exited) makes the command read as unanswered; the next Connect starts
// a fresh one.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "CommSettings.h"

class Notifier;
class ProbeHost;
class Sleeper;
class TTargetSpecificThread;

// The probe library's only entry point: do_command(command block, reply block).
extern "C" {
typedef void (*DoCommandFn)(unsigned char *command, unsigned char *reply);
}

// Holder of the bound entry point ("ptDoCommand"): the probe host that runs the
// library's do_command for us. Empty while no library is bound.
struct TParallelComm {
    ProbeHost *ptDoCommand = nullptr;
};

class TTargetComm {
public:
    static constexpr std::size_t CommandBlockSize = 16501;
    static constexpr std::size_t ReplyBlockSize = 16503;
    static constexpr std::uint8_t ProbeAddress = 0x55;
    static constexpr std::uint8_t Pending = 0xFA;
    // The error byte of a reply the link completes itself when the host never
    // answered (the probe's "Command Timeout"), and what is shown for it.
    static constexpr std::uint8_t kNoResponseError = 30;
    static constexpr const char *kNoResponseText = "No response from Target, Connection Timed Out";
    // File name of the probe library loaded unless another is chosen, looked up
    // in the program folder first, then on the system's library path (never the
    // current directory).
    static constexpr const char *LibraryFileName = kDefaultProbeLibrary;

    // programFolder: folder of the running executable (with or without a trailing '/').
    TTargetComm(Notifier &notifier, Sleeper &sleeper, std::string programFolder);
    ~TTargetComm();
    TTargetComm(const TTargetComm &) = delete;
    TTargetComm &operator=(const TTargetComm &) = delete;

    // ---- Connection management ----
    // Stores the port id, derives the connection kind and port name, converts the
    // baud-rate text (decimal), then loads the library and binds do_command.
    // Messages: "Invalid Connection Type", "Unable to Load libtremlets.so" (or the full
    // path when the library in the program folder is there but does not load; with
    // the reason in brackets when the probe host itself cannot run),
    // "ptDoCommand not hooked up. DLL loaded?". A baud-rate text that is not a
    // number throws ConversionError before the library is loaded; the caller shows it.
    void Configure(std::uint8_t portId, const std::string &ipAddress, const std::string &ipPort,
                   const std::string &baudRateText);
    // The same from the settings: chooses their probe library and server profile first.
    void Configure(const CommSettings &settings);
    // The probe library to load from now on: a file name without a folder, found the
    // same way as libtremlets.so; empty means libtremlets.so. Takes effect at the
    // next LoadProbeLibrary (Configure loads it).
    void SetProbeLibrary(const std::string &fileName);
    const std::string &ProbeLibrary() const { return libraryFile_; }
    // GDB server profile sent at the end of the Ethernet connect block; empty sends none.
    void SetServerProfile(const std::string &profile) { serverProfile_ = profile; }
    const std::string &ServerProfile() const { return serverProfile_; }
    // Starts a fresh probe host first when the last one was lost. Returns 1 in
    // every case; ConnectAnswered() tells whether the probe echoed the connect.
    int Connect();
    bool ConnectAnswered() const { return connectAnswered_; }
    // Whether the probe answers: unknown until the first Connect, set by each
    // Connect, and "not answering" once a command goes unanswered (the host
    // gone, hung or given up). The window's status bar shows it.
    enum class Answer { Unknown, Answering, NotAnswering };
    Answer ProbeAnswer() const { return answer_; }
    // True while a command waits for the probe host (a window that processes
    // its events meanwhile must not start another command).
    bool InCommand() const { return inCommand_; }
    int Disconnect();
    // True when the last reply is good; otherwise shows the reason and returns false.
    bool CheckReply();
    void SetTargetIndex(int index);
    // Starts a probe host that loads the library (ending any running one).
    void LoadProbeLibrary();
    // Ends the probe host.
    void UnloadProbeLibrary();
    bool LibraryBound() const { return parallel_.ptDoCommand != nullptr; }
    // Moves on with every command that may change the target's registers: anything but
    // AreYouThere, register and memory reads, memory writes and the probe query (and a
    // fresh probe host). Registers read while it stays the same still hold.
    std::uint64_t RegisterEpoch() const { return registerEpoch_; }

    // ---- Commands (each returns 1 when sent) ----
    int AreYouThere();
    int SetBaudRate(std::uint32_t baudRate);
    int InitializeTarget(std::uint16_t clockDivisor, std::uint8_t cpuType);
    int SetFunctionCode(std::uint8_t functionCode);
    int SetControlFlags(std::uint16_t flags);
    int SendValueWord(std::uint32_t value);
    int StepResetActions(std::uint8_t action);
    int InitializeScanChain(std::uint16_t clockDivisor, std::uint16_t deviceCount, const std::uint8_t *deviceTypes);
    int DefineChainDevice(std::uint16_t deviceIndex, std::uint16_t irLength, std::uint32_t word,
                          std::uint16_t bypassLength);
    int RunTargetFromPC();
    int RunTargetFromAddress(std::uint32_t address);
    int StopTarget();
    int ResetAndHaltTarget();
    int SingleStep();
    int ReadRegister(std::uint16_t firstCode, std::uint16_t lastCode);
    // elementCount host integers, each sent most significant byte first.
    int WriteRegister(std::uint16_t code, const std::uint32_t *elements, std::size_t elementCount);
    int WriteRegister64(std::uint16_t code, const std::uint64_t *elements, std::size_t elementCount);
    // A count of 256 or more is sent as 0.
    int ReadMemory(std::uint32_t address, std::uint8_t accessSize, unsigned count);
    int ReadMemory64(std::uint64_t address, std::uint8_t accessSize, unsigned count);
    // A byte count of 0 sends nothing and reports success.
    int WriteMemory(std::uint32_t address, std::uint8_t accessSize, std::uint8_t space, std::size_t count,
                    const std::uint8_t *data);
    int WriteMemory64(std::uint64_t address, std::uint8_t accessSize, std::uint8_t space, std::size_t count,
                      const std::uint8_t *data);
    int SetupWrite(std::uint32_t address, std::uint32_t secondWord, std::uint32_t value, std::uint8_t size);
    int WriteMemoryBlock(std::uint32_t address, std::uint8_t accessSize, std::uint8_t space, std::uint8_t mode,
                         std::size_t count, const std::uint8_t *data);
    int WriteMemoryBlock64(std::uint64_t address, std::uint8_t accessSize, std::uint8_t space, std::uint8_t mode,
                           std::size_t count, const std::uint8_t *data);
    int ReadMemoryBlock(std::uint32_t address, std::uint8_t accessSize, std::uint8_t space, std::uint16_t count);
    int ReadMemoryBlock64(std::uint64_t address, std::uint8_t accessSize, std::uint8_t space, std::uint16_t count);
    int TargetSpecificCommand(std::uint16_t count, const std::uint8_t *data);
    // Probe type (reply byte 4), or 0 when not echoed or on error; stores reply byte 17.
    int GetProbeInfo();
    std::uint32_t GetProbeInfoValue();

    // ---- Reply access ----
    // Status byte (reply byte 2); error byte (reply byte 3) through `error`. Sends nothing.
    std::uint8_t ReadStatus(std::uint8_t &error) const;
    // Element i (i >= 1) receives reply byte 4 + i: for a block reply (echo 41h) up to the
    // last data byte, otherwise 252 bytes. Element 0 is not written. Never writes past
    // bufferSize.
    void CopyReply(std::uint8_t *buffer, std::size_t bufferSize) const;
    // 64-bit block reply: element i receives reply byte 13 + i for i = 1 .. byte count.
    void CopyReply64(std::uint8_t *buffer, std::size_t bufferSize) const;
    std::uint8_t ReplyByte(std::size_t index) const;
    const std::uint8_t *ReplyBlock() const { return reply_; }
    const std::uint8_t *CommandBlock() const { return command_; }

    // ---- Checksummed second path (buffers of its own) ----
    int QueryProbeType(int targetIndex);
    int QueryDriverVersion(int targetIndex);

    // ---- Error and status reports through this link's Notifier ----
    void ShowErrorReport(int code);
    void ShowStatusReport(int mask);

    // ---- Target-specific command on a worker thread ----
    // Starts the worker and waits for it: up to 1000 turns of (processMessages, then
    // 50 ms through the Sleeper), checking the finished flag before each turn. On
    // finish the worker's reply is copied into the reply block (check it with
    // CheckReply) and true is returned; on time-out AbortWorker runs and false is
    // returned. processMessages may be empty.
    bool RunTargetSpecificWorker(std::uint16_t count, const std::uint8_t *data,
                                 const std::function<void()> &processMessages);
    // The same with the message pump set by SetMessagePump (the window's event
    // processing; none in console programs and tests).
    bool RunTargetSpecificWorker(std::uint16_t count, const std::uint8_t *data);
    void SetMessagePump(std::function<void()> processMessages) { messagePump_ = std::move(processMessages); }
    // Called while a command waits long for the probe host (true, every few tens
    // of milliseconds after the first 200) and when that wait ends (false): the
    // window keeps its events going and lets the user stop waiting
    // (RequestInterruption). None in console programs and tests.
    void SetWaitIndicator(std::function<void(bool waiting)> indicator) { waitIndicator_ = std::move(indicator); }
    void StartTargetSpecificWorker(std::uint16_t count, const std::uint8_t *data);
    bool WaitForTargetSpecificWorker(const std::function<void()> &processMessages);
    // Ends the probe host with the worker's command in it, joins the worker and starts
    // a fresh host, whose library is in its initial state. Does nothing when no
    // worker exists.
    void AbortWorker();
    bool WorkerActive() const { return worker_ != nullptr; }

    // ---- State ----
    std::uint8_t ConnectionKind() const { return kind_; }
    std::uint8_t PortId() const { return portId_; }
    const std::string &IpAddress() const { return ipAddress_; }
    const std::string &PortName() const { return portName_; }
    std::int32_t BaudRate() const { return baudRate_; }
    std::uint8_t TargetAddress() const { return targetAddress_; }
    const std::string &ProgramFolder() const { return programFolder_; }
    TParallelComm &Parallel() { return parallel_; }
    // The probe host process (tests reach the simulated library's controls through it).
    ProbeHost &Host() { return *host_; }
    Notifier &GetNotifier() { return notifier_; }

private:
    int Send(std::size_t length);
    void MarkUnanswered(std::uint8_t *reply);
    void NoteLostHost();
    void GiveUpCommand(std::uint8_t *reply);
    void SetAnswer(Answer answer) { answer_ = answer; }
    int Refuse();
    std::size_t PutAddress(std::size_t at, std::uint64_t address, bool wide);
    std::size_t PutBig(std::size_t at, std::uint64_t value, unsigned bytes);
    int QueryChecksummed(int targetIndex, std::uint8_t code);
    template <typename Element>
    int SendWriteRegister(std::uint16_t code, const Element *elements, std::size_t elementCount);
    int SendReadMemory(std::uint64_t address, bool wide, std::uint8_t accessSize, unsigned count);
    int SendWriteMemory(std::uint64_t address, bool wide, std::uint8_t accessSize, std::uint8_t space,
                        std::size_t count, const std::uint8_t *data);
    int SendWriteMemoryBlock(std::uint64_t address, bool wide, std::uint8_t accessSize, std::uint8_t space,
                             std::uint8_t mode, std::size_t count, const std::uint8_t *data);
    int SendReadMemoryBlock(std::uint64_t address, bool wide, std::uint8_t accessSize, std::uint8_t space,
                            std::uint16_t count);

    Notifier &notifier_;
    Sleeper &sleeper_;
    std::string programFolder_;
    std::string libraryFile_ = LibraryFileName;
    std::string serverProfile_;

    std::uint8_t kind_ = 0;
    std::uint8_t portId_ = 0;
    std::string ipAddress_;
    std::string portName_;
    std::int32_t baudRate_ = 0;
    std::uint8_t targetAddress_ = ProbeAddress;
    std::uint32_t probeInfoValue_ = 0;

    // The blocks live in memory shared with the probe host, at fixed addresses for
    // the life of the link.
    std::unique_ptr<ProbeHost> host_;
    std::uint8_t *command_;
    std::uint8_t *reply_;
    // Second path: blocks of its own.
    std::uint8_t *checkCommand_;
    std::uint8_t *checkReply_;

    TParallelComm parallel_;

    bool noResponse_ = false;       // the link's own reply stands in the reply block
    bool connectAnswered_ = false;
    bool inCommand_ = false;
    std::uint64_t registerEpoch_ = 0;
    Answer answer_ = Answer::Unknown;

    std::unique_ptr<TTargetSpecificThread> worker_;
    std::function<void()> messagePump_;
    std::function<void(bool)> waitIndicator_;
};
