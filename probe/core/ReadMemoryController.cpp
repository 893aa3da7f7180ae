/*
 * Shows target memory as a hex dump, one event at a time. Every paging event parses the address
 * box, moves it by a window of 256 bytes (saturating at both ends of the address space), clamps it
 * into the flash area, writes it back in fixed-width hex and calls Refresh. Refresh reads two
 * 128-byte blocks through the comm object, waits while the reply reads as pending, and copies its
 * data over a buffer filled with EE before formatting 16-byte lines. Guarded wraps each event so
 * that a conversion error ends it with a message instead of escaping.
 */
#include "ReadMemoryController.h"

#include "ConversionError.h"
#include "Notifier.h"
#include "NumberEntry.h"
#include "Sleeper.h"
#include "TTargetComm.h"

#include <algorithm>
#include <array>
#include <cstring>

const char *const ReadMemoryController::kDisplayAsItems[3] = {"8 bit", "16 bit", "32 bit"};

namespace {

// Writes the low `digits` nibbles of value, most significant first and zero-padded; higher bits
// are dropped, e.g. Hex(0x1234, 2) gives "34".
std::string Hex(std::uint64_t value, int digits)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string text(std::size_t(digits), '0');
    for (int i = digits - 1; i >= 0; --i, value >>= 4)
        text[std::size_t(i)] = hex[value & 0xF];
    return text;
}

// Maps a radio index to a byte count; -1 and any out-of-range index give 1.
std::uint8_t SizeOfItem(int index)
{
    switch (index) {
    case 1: return 2;
    case 2: return 4;
    default: return 1;  // "8 bit", or nothing chosen
    }
}

// The inverse of SizeOfItem; any size other than 2 or 4 maps to the 8-bit item.
int ItemOfSize(std::uint8_t size)
{
    return size == 4 ? 2 : size == 2 ? 1 : 0;
}

} // namespace

std::uint8_t ReadMemoryController::MemorySpaceFor(int cpuType)
{
    // CPU types 60 to 64 read from memory space 2, every other type from space 0.
    return cpuType >= 60 && cpuType <= 64 ? 2 : 0;
}

// Only the exact texts "16" and "32" select wider access; anything else, empty included, gives
// byte access.
std::uint8_t ReadMemoryController::AccessSizeFor(const std::string &flashWidthText)
{
    if (flashWidthText == "16")
        return 2;
    if (flashWidthText == "32")
        return 4;
    return 1;
}

ReadMemoryController::ReadMemoryController(TTargetComm &comm, NumberEntry &numbers, Notifier &notifier,
                                           Sleeper &sleeper, const Target &target)
    : comm_(comm), numbers_(numbers), notifier_(notifier), sleeper_(sleeper), target_(target)
{
    // Both bounds are masked once here so that Clamp and Move can compare them with masked
    // addresses on a 32-bit target.
    target_.start &= AddressMask();
    target_.upper &= AddressMask();
}

template <typename F>
void ReadMemoryController::Guarded(F &&handler)
{
    // Clears busy_ on a ConversionError so that the next Refresh is not turned away.
    try {
        handler();
    } catch (const ConversionError &e) {
        busy_ = false;
        notifier_.Error(e.what());
    }
}

void ReadMemoryController::FormShow()
{
    Guarded([this] {
        // Showing the window again drops any earlier radio choice, so the unit size follows the
        // target's access size.
        sizeChosen_ = false;
        // Showing keeps what the box holds, unclamped; the first paging move clamps.
        std::uint64_t address = addressText.empty() ? target_.start : ParseAddress();
        // Rewrites the box in canonical form: 8 hex digits, or 16 on a wide target.
        ShowAddress(address);
        Refresh();
    });
}

void ReadMemoryController::StartingAddressEditExit()
{
    Guarded([this] { Move(0); });
}

void ReadMemoryController::StartingAddressEnter()
{
    Guarded([this] { Move(0); });
}

void ReadMemoryController::UpdateDisplayButtonClick()
{
    Guarded([this] { Move(0); });
}

void ReadMemoryController::PreviousButtonClick()
{
    Guarded([this] { Move(-std::int64_t(kWindowBytes)); });
}

void ReadMemoryController::NextButtonClick()
{
    Guarded([this] { Move(std::int64_t(kWindowBytes)); });
}

bool ReadMemoryController::ProcessKeyDown(Key key, Modifiers modifiers)
{
    if (key == Key::Other)
        return false;
    // Exactly one modifier leaves the key to the focused control (Shift+PageDown
    // selects text, Ctrl+PageDown switches tabs and so on); none or several page.
    const int held = int(modifiers.shift) + int(modifiers.alt) + int(modifiers.ctrl);
    // A single held modifier leaves the key to the focused control.
    if (held == 1)
        return false;
    if (key == Key::PageUp)
        PreviousButtonClick();
    else
        NextButtonClick();
    return true;
}

void ReadMemoryController::DisplayAsRadioGroupClick(int index)
{
    // Marks the size as chosen so that Refresh takes it from SizeOfItem(displayAs) rather than
    // from the target.
    displayAs = index;
    sizeChosen_ = true;
    Guarded([this] { Refresh(); });
}

std::uint64_t ReadMemoryController::ParseAddress()
{
    if (target_.wide)
        return std::uint64_t(numbers_.ParseNumber64(addressText));
    // On a 32-bit target the parsed value is truncated to 32 bits.
    return std::uint32_t(numbers_.ParseNumber(addressText));
}

std::uint64_t ReadMemoryController::Clamp(std::uint64_t address) const
{
    // Example: start 0x1000, upper 0x1FFF, address 0x1F80: last is 0x207F, above upper, so 0x1F00
    // is returned and the window ends on the last flash byte.
    const std::uint64_t lower = target_.start;
    if (address < lower)
        return lower;
    const std::uint64_t last = (address + (kWindowBytes - 1)) & AddressMask();
    // The masked sum wraps below address when the window would run past the top of the address
    // space, e.g. 0xFFFFFF80 on a 32-bit target gives last 0x7F.
    const bool overflows = last < address;
    if (overflows || last > target_.upper) {
        // A flash area smaller than one window shows from its start.
        if (target_.upper < lower + (kWindowBytes - 1))
            return lower;
        return target_.upper - (kWindowBytes - 1);
    }
    return address;
}

void ReadMemoryController::Move(std::int64_t delta)
{
    std::uint64_t address = ParseAddress();
    // Paging saturates at the ends of the address space instead of wrapping, so
    // "Previous" near address 0 stays on the first window rather than jumping
    // to the last one.
    if (delta < 0) {
        const std::uint64_t back = std::uint64_t(-delta);
        address = address < back ? 0 : address - back;
    } else if (delta > 0) {
        const std::uint64_t ahead = std::uint64_t(delta);
        // Example on a 32-bit target: 0xFFFFFF80 plus 256 would wrap, so it stops at 0xFFFFFFFF,
        // and Clamp then pulls it back to upper - 255.
        address = AddressMask() - address < ahead ? AddressMask() : address + ahead;
    }
    ShowAddress(Clamp(address));
    Refresh();
}

void ReadMemoryController::ShowAddress(std::uint64_t address)
{
    addressText = numbers_.FormatHex(target_.wide ? 16 : 8, std::int64_t(address & AddressMask()));
}

void ReadMemoryController::Refresh()
{
    // A call made while a refresh runs returns at once; ClearBusy resets the flag on every exit,
    // including an early return and a throw.
    if (busy_)
        return;
    busy_ = true;
    struct ClearBusy {
        bool &busy;
        ~ClearBusy() { busy = false; }
    } clearBusy{busy_};

    const std::uint64_t start = ParseAddress();
    lines.clear();
    std::array<std::uint8_t, 2 * kBlockBytes> bytes;
    // Bytes that no reply covers, or a block that is never read, stay at EE.
    bytes.fill(kUnread);

    for (unsigned block = 0; block < 2; ++block) {
        std::uint8_t size;
        // The size is decided for each block; with nothing chosen, displayAs is set to match the
        // target's size so the radio group shows it.
        if (sizeChosen_) {
            size = SizeOfItem(displayAs);
        } else {
            size = target_.accessSize;
            displayAs = ItemOfSize(size);
        }
        // Masking makes the second block wrap on a 32-bit target, e.g. a start of 0xFFFFFF80 reads
        // its second block at 0x00000000.
        const std::uint64_t address = (start + block * kBlockBytes) & AddressMask();
        std::uint8_t *into = bytes.data() + block * kBlockBytes;
        if (!ReadBlock(address, size, into))
            return;  // lines already added stay
        // 128 / 16 gives 8 lines per block, 16 lines when both blocks read.
        for (unsigned line = 0; line < kBlockBytes / 16; ++line)
            lines.push_back(Line((address + line * 16) & AddressMask(), into + line * 16, size));
    }
}

bool ReadMemoryController::ReadBlock(std::uint64_t address, std::uint8_t accessSize, std::uint8_t *into)
{
    if (target_.wide)
        comm_.ReadMemoryBlock64(address, accessSize, target_.memorySpace, kBlockBytes);
    else
        comm_.ReadMemoryBlock(std::uint32_t(address), accessSize, target_.memorySpace, kBlockBytes);

    // A reply still being written reads FAh (in its status or its error byte).
    std::uint8_t error = 0;
    std::uint8_t status = comm_.ReadStatus(error);
    // Rereads the status up to kPendingRereads times with Sleep(1) between, as long as either byte
    // still reads as pending.
    for (int i = 0; i < kPendingRereads && (status == TTargetComm::Pending || error == TTargetComm::Pending); ++i) {
        sleeper_.Sleep(1);
        status = comm_.ReadStatus(error);
    }
    if (status == TTargetComm::Pending || error == TTargetComm::Pending) {
        notifier_.Message("No response from Target");
        notifier_.Message("Send Failed");
        return false;
    }
    // Error codes 0 and 4 both go on to copy the reply; any other code shows the comm's error
    // report and ends the refresh.
    if (error != 0 && error != 4) {
        comm_.ShowErrorReport(error);
        notifier_.Message("Send Failed");
        return false;
    }

    // The reply's own byte count says how much it covers; the rest stays EE.
    // Data start at element 6 of a 32-bit block reply, element 1 of a 64-bit one.
    const std::size_t first = target_.wide ? 1 : 6;
    // Room for the 6-element header of a 32-bit reply plus 128 data bytes; first + 128 elements
    // are copied, 134 narrow or 129 wide.
    std::array<std::uint8_t, 6 + kBlockBytes> copy;
    copy.fill(kUnread);
    if (target_.wide)
        comm_.CopyReply64(copy.data(), first + kBlockBytes);
    else
        comm_.CopyReply(copy.data(), first + kBlockBytes);
    std::memcpy(into, copy.data() + first, kBlockBytes);
    return true;
}

std::string ReadMemoryController::Line(std::uint64_t address, const std::uint8_t *bytes,
                                       std::uint8_t accessSize) const
{
    // Example: address 0x1000, access size 2, bytes 12 34 56 78 ... give "00001000: 1234 5678
    // ...", 8 groups in all.
    std::string text = Hex(address, target_.wide ? 16 : 8) + ": ";
    // Any access size other than 2 or 4 formats single bytes.
    const unsigned unit = accessSize == 4 ? 4 : accessSize == 2 ? 2 : 1;
    for (unsigned i = 0; i < 16; i += unit) {
        std::uint64_t value = 0;
        for (unsigned k = 0; k < unit; ++k)
            value = (value << 8) | bytes[i + k];  // first byte most significant
        if (i)
            text += ' ';
        text += Hex(value, int(unit * 2));
    }
    return text;
}
