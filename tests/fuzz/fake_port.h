// The device end for the fuzz targets of the link: platform::SerialPort served
// from the fuzzer's bytes instead of a device. fake_serial_port.cpp takes the
// place of platform/serial_port.cpp in the targets that link it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzz {

// What the device sends from now on, handed out in reads of at most the sizes
// in plan (used cyclically; plan bytes b give b + 1 bytes; an empty plan gives
// as much as is asked). Once the bytes run out, every read times out at once,
// or with hangUp fails as a device that went away.
void setPortInput(const uint8_t* data, size_t size, const uint8_t* plan, size_t planSize, bool hangUp);
size_t portInputLeft();
// What the host has written since setPortInput.
const std::string& portOutput();

} // namespace fuzz
