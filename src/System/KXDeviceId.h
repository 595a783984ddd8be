#pragma once

#include <string>

// The device id: "ZEVOZOV", 0x02, the hardware id, 0x02, a new GUID. The hardware id
// identifies the machine, the GUID makes each installation's id unique; it is built once
// and then kept in the launcher key.
//
// Hardware facts come from sysfs below sysRoot ("/sys" on a real machine; tests pass a
// fixture tree). Nothing here throws, logs or keeps state, so any thread may call it.

inline constexpr const char* kKXSysfsRoot = "/sys";

std::wstring BuildDeviceId(const std::string& sysRoot = kKXSysfsRoot);

// SHA-1 of the MAC text followed by the disk serial, 40 lower-case hex digits; empty when
// both are empty.
std::string BuildHardwareId(const std::string& sysRoot = kKXSysfsRoot);

// "AA-BB-CC-DD-EE-FF" of the first physical network interface (lowest interface index, an
// interface backed by a device, with a non-zero 6-byte address); empty when there is none.
std::string GetMacAddressText(const std::string& sysRoot = kKXSysfsRoot);

// Serial number of the first disk (by name) that reports one: at most 20 characters, the
// first a letter or a digit; empty when none was found.
std::string GetPhysicalDiskSerial(const std::string& sysRoot = kKXSysfsRoot);

// A new random GUID as 36 lower-case characters (8-4-4-4-12).
std::string NewGuidText();
