#pragma once
// Serial ports of this machine by their Linux names, for the communications dialog.
#include <cstdint>
#include <string>
#include <vector>

// Serial devices present: /dev/ttyS<n> with a UART behind it (the kernel makes
// nodes for ports that have none), /dev/ttyUSB<n> and /dev/ttyACM<n> (USB serial
// adapters, a Black Magic Probe). Sorted by kind, then by number. The roots are
// parameters so that tests can lay out a machine of their own.
std::vector<std::string> FindSerialDevices(const std::string &sysClassTty = "/sys/class/tty",
                                           const std::string &dev = "/dev");

// The four serial port ids (193-196, COM1-COM4) are /dev/ttyS0-/dev/ttyS3, as the
// PC's COM ports are on Linux.
std::string SerialDeviceForPortId(std::uint8_t portId);
// 193-196 for /dev/ttyS0-3; 0 for any other device.
std::uint8_t PortIdForSerialDevice(const std::string &device);
