#pragma once
// The "Target Memory" window without widgets: 256 bytes of target memory at a
// time as a hex dump in 8-, 16- or 32-bit units, with paging inside the flash
// area. It only reads (block reads through the probe link), never writes.
#include <cstdint>
#include <string>
#include <vector>

class Notifier;
class NumberEntry;
class Sleeper;
class TTargetComm;

class ReadMemoryController {
public:
    static constexpr std::uint64_t kWindowBytes = 256;
    static constexpr unsigned kBlockBytes = 128;
    static constexpr int kPendingRereads = 2000;
    static constexpr std::uint8_t kUnread = 0xEE;  // bytes no reply covered

    // What the "Target Memory" button hands over before the window is shown.
    struct Target {
        bool wide = false;              // CPU with 64-bit addresses (types 94, 95, 140)
        std::uint64_t start = 0;        // first address shown, and the lower bound
        std::uint64_t upper = 0;        // last flash address (inclusive)
        std::uint8_t memorySpace = 0;   // 2 on the XScale types 60-64
        std::uint8_t accessSize = 1;    // from the flash width: 1, 2 or 4
    };
    // The CPU-dependent parts of Target: memory space and access size.
    static std::uint8_t MemorySpaceFor(int cpuType);
    static std::uint8_t AccessSizeFor(const std::string &flashWidthText);

    ReadMemoryController(TTargetComm &comm, NumberEntry &numbers, Notifier &notifier, Sleeper &sleeper,
                         const Target &target);

    // ---- Controls (the window copies these both ways) ----
    std::string addressText;          // "Starting Address :"
    int displayAs = -1;               // 0 "8 bit", 1 "16 bit", 2 "32 bit"; -1 none chosen
    std::vector<std::string> lines;   // the list box

    // ---- Events ----
    enum class Key { PageUp, PageDown, Other };
    struct Modifiers {
        bool shift = false, alt = false, ctrl = false;
    };
    void FormShow();
    void StartingAddressEditExit();
    void StartingAddressEnter();      // Enter in the address box
    // True when the key was taken (PageUp/PageDown page unless exactly one modifier is held).
    bool ProcessKeyDown(Key key, Modifiers modifiers);
    void DisplayAsRadioGroupClick(int index);
    void PreviousButtonClick();
    void UpdateDisplayButtonClick();
    void NextButtonClick();

    // The display routine: two block reads of 128 bytes from the address in the box.
    void Refresh();

    const Target &TargetState() const { return target_; }
    bool SizeChosen() const { return sizeChosen_; }

    static const char *const kDisplayAsItems[3];

private:
    // Reads the box, moves by `delta` (saturating at both ends), clamps, writes back, refreshes.
    void Move(std::int64_t delta);
    std::uint64_t ParseAddress();
    std::uint64_t Clamp(std::uint64_t address) const;
    void ShowAddress(std::uint64_t address);
    bool ReadBlock(std::uint64_t address, std::uint8_t accessSize, std::uint8_t *into);
    std::string Line(std::uint64_t address, const std::uint8_t *bytes, std::uint8_t accessSize) const;
    std::uint64_t AddressMask() const { return target_.wide ? ~std::uint64_t(0) : 0xFFFFFFFFull; }
    // Runs an event; a malformed "$" entry shows the framework's text and ends it.
    template <typename F>
    void Guarded(F &&handler);

    TTargetComm &comm_;
    NumberEntry &numbers_;
    Notifier &notifier_;
    Sleeper &sleeper_;
    Target target_;
    bool sizeChosen_ = false;
    bool busy_ = false;
};
