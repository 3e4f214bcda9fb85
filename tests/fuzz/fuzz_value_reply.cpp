// The monitor's replies as the link reads them: one single-value exchange
// (read of a byte, half-word or word, write, version, sync), optionally after
// connection detection, against a fake port that plays the fuzzer's bytes in
// fuzzer-chosen pieces. Checks that the link writes the command it means, never
// takes more than the device sent, and reads back every canonical reply.
//
// Input: byte 0 = operation (low 3 bits), detect first (bit 3), hang up at the
// end of the bytes (bit 4); byte 1 = plan length (low 4 bits); the plan; then
// the device's bytes. Operation 7 builds the canonical reply "0x%0*x\n\r>" of
// a value taken from the next four bytes and must read that value back.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/ErrorCode.h"
#include "link/samba_link.h"
#include "tests/fuzz/fake_port.h"
#include "tests/fuzz/fuzz_common.h"

namespace {

using flash_reviver::SambaLink;

constexpr uint32_t kAddress = 0xFFFFF240;
constexpr uint8_t OP_MASK = 0x07;
constexpr uint8_t DETECT_BIT = 0x08;
constexpr uint8_t HANG_UP_BIT = 0x10;
constexpr size_t PLAN_MASK = 0x0F;
constexpr uint8_t OP_ROUND_TRIP = 7;

std::string readCommand(char letter)
{
    char cmd[16];
    snprintf(cmd, sizeof cmd, "%c%08x,#", letter, kAddress);
    return cmd;
}

// Each width's canonical reply must come back as its value.
void roundTrip(const uint8_t* data, size_t size)
{
    if (size < 5)
        return;
    const uint32_t value = uint32_t(data[1]) | uint32_t(data[2]) << 8 | uint32_t(data[3]) << 16 | uint32_t(data[4]) << 24;
    const int width = 2 << (data[0] % 3); // 2, 4 or 8 digits
    const uint32_t v = width == 8 ? value : value & ((1u << (width * 4)) - 1);
    char reply[32];
    snprintf(reply, sizeof reply, "0x%0*x\n\r>", width, v);
    fuzz::setPortInput(reinterpret_cast<const uint8_t*>(reply), strlen(reply), data + 5, size - 5, false);
    SambaLink link;
    FUZZ_CHECK(link.open("fuzz") == 0);
    if (width == 2) {
        uint8_t b = 0;
        FUZZ_CHECK(link.readByte(kAddress, b) == 0 && b == v);
    } else if (width == 4) {
        uint16_t h = 0;
        FUZZ_CHECK(link.readHalf(kAddress, h) == 0 && h == v);
    } else {
        uint32_t w = 0;
        FUZZ_CHECK(link.readWord(kAddress, w) == 0 && w == v);
    }
    FUZZ_CHECK(fuzz::portInputLeft() == 0);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::quietLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const uint8_t mode = data[0];
    const size_t planSize = data[1] & PLAN_MASK;
    if (size < 2 + planSize)
        return 0;
    const uint8_t* plan = data + 2;
    const uint8_t* bytes = plan + planSize;
    const size_t count = size - 2 - planSize;

    if ((mode & OP_MASK) == OP_ROUND_TRIP) {
        roundTrip(bytes, count);
        return 0;
    }

    fuzz::setPortInput(bytes, count, plan, planSize, (mode & HANG_UP_BIT) != 0);
    SambaLink link;
    FUZZ_CHECK(link.open("fuzz") == 0);
    if (mode & DETECT_BIT) {
        bool usb = false;
        if (link.detect(usb) != 0)
            return 0;
    }
    const size_t before = fuzz::portOutput().size();
    std::string expected;
    ErrorCode err = 0;
    switch (mode & OP_MASK) {
    case 0: {
        uint32_t w = 0;
        err = link.readWord(kAddress, w);
        expected = readCommand('w');
        break;
    }
    case 1: {
        uint16_t h = 0;
        err = link.readHalf(kAddress, h);
        expected = readCommand('h');
        break;
    }
    case 2: {
        uint8_t b = 0;
        err = link.readByte(kAddress, b);
        expected = readCommand('o');
        break;
    }
    case 3: {
        std::string version;
        err = link.getVersion(version);
        FUZZ_CHECK(err != 0 || version.size() < 128);
        expected = "V#";
        break;
    }
    case 4:
        err = link.sync();
        expected = "#";
        break;
    case 5:
        err = link.writeWord(kAddress, 0x12345678);
        expected = "Wfffff240,12345678#";
        break;
    default: {
        char line[100];
        err = link.readLine(line, sizeof line, 1000);
        FUZZ_CHECK(err != 0 || strlen(line) < sizeof line);
        expected = "";
        break;
    }
    }
    fuzz::consume(err);
    FUZZ_CHECK(fuzz::portOutput().compare(before, std::string::npos, expected) == 0);
    return 0;
}
