// The monitoring step over the applet's report lines: readLine and the report
// rules of run_recovery, fed by a fake port with the fuzzer's bytes in
// fuzzer-chosen pieces, against a job table of fuzzer-chosen rows. The result
// must match a plain model of the rules: lines as readLine cuts them, "OK"
// ticking off pending blocks, "SUCCESS" with nothing pending, "FAILED", and the
// end of the bytes as a timeout or a device that went away.
//
// Input: byte 0 = SPI flash (bit 0), hang up at the end (bit 1), rows (bits 2-4);
// then two bytes per row (first block, block count); byte = plan length (low 4
// bits); the plan; then the applet's bytes.
#include <strings.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "app/partition_jobs.h"
#include "app/recovery_monitor.h"
#include "base/ErrorCode.h"
#include "chip/Hardware.h"
#include "link/samba_link.h"
#include "tests/fuzz/fake_port.h"
#include "tests/fuzz/fuzz_common.h"

namespace {

using flash_reviver::FlashConfig;
using flash_reviver::SambaLink;

constexpr uint32_t kAppletAddress = 0x200000;
constexpr uint8_t SPI_BIT = 0x01;
constexpr uint8_t HANG_UP_BIT = 0x02;
constexpr int ROWS_SHIFT = 2;
constexpr uint8_t ROWS_MASK = 0x07;
constexpr size_t PLAN_MASK = 0x0F;

// The chip object as run_recovery needs it: an applet address.
class FakeChip : public flash_reviver::Hardware {
public:
    explicit FakeChip(SambaLink& link) : Hardware(link) {}
    ErrorCode determineFlashConfig(bool, bool, FlashConfig&) override { return 0; }
    uint32_t sdramAddress() const override { return 0x20000000; }
    uint32_t appletAddress() const override { return kAppletAddress; }
    uint32_t norFlashAddress() const override { return 0x10000000; }
    const uint8_t* appletData() const override { return nullptr; }
    uint32_t appletSize() const override { return 0; }
    ErrorCode initHardware() override { return 0; }
    ErrorCode getHardwareId(uint8_t& id) override
    {
        id = 0;
        return 0;
    }
};

// The outcome the rules give for these bytes.
ErrorCode model(const uint8_t* bytes, size_t count, bool hangUp, std::vector<bool> pending)
{
    size_t pos = 0;
    for (;;) {
        char line[RECOVERY_LINE_SIZE];
        size_t len = 0;
        while (len < RECOVERY_LINE_SIZE - 1) {
            if (pos == count)
                return hangUp ? ErrorCode(ENXIO) : FR_ERR_TIMEOUT;
            const char c = char(bytes[pos++]);
            if (c == '\n' || c == '\0')
                break;
            if (c != '\r')
                line[len++] = c;
        }
        line[len] = '\0';
        unsigned n = 0;
        char op[10];
        if (sscanf(line, "OK %x", &n) == 1) {
            if (n < pending.size())
                pending[n] = false;
        } else if (sscanf(line, "ERR %9s %x", op, &n) == 2) {
            continue;
        } else if (strcasecmp(line, "SUCCESS") == 0) {
            for (bool p : pending)
                if (p)
                    return FR_ERR_DEVICE_OPERATION;
            return 0;
        } else if (strcasecmp(line, "FAILED") == 0) {
            return FR_ERR_DEVICE_OPERATION;
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::quietLogs();
    // The progress line is drawn on standard output.
    if (freopen("/dev/null", "w", stdout) == nullptr)
        abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const bool spi = (data[0] & SPI_BIT) != 0;
    const bool hangUp = (data[0] & HANG_UP_BIT) != 0;
    const int rows = (data[0] >> ROWS_SHIFT) & ROWS_MASK;
    size_t at = 1;
    if (size < at + 2 * size_t(rows) + 1)
        return 0;

    g_flash_info = FlashConfig{};
    g_flash_info.erase_block_count = spi ? 256 : 128;
    g_flash_info.erase_block_size = spi ? 0x10000 : 0x20000;
    std::vector<bool> pending(g_flash_info.erase_block_count, false);
    g_job_count = rows;
    for (int i = 0; i < rows; ++i) {
        const uint32_t first = data[at++] % g_flash_info.erase_block_count;
        const uint32_t blocks = data[at++] % (g_flash_info.erase_block_count - first + 1);
        g_jobs[i] = PartitionJob{};
        g_jobs[i].first_block = first;
        g_jobs[i].block_count = blocks;
        for (uint32_t b = first; b < first + blocks; ++b)
            pending[b] = true;
    }
    const size_t planSize = data[at++] & PLAN_MASK;
    if (size < at + planSize)
        return 0;
    const uint8_t* plan = data + at;
    const uint8_t* bytes = plan + planSize;
    const size_t count = size - at - planSize;

    fuzz::setPortInput(bytes, count, plan, planSize, hangUp);
    SambaLink link;
    FUZZ_CHECK(link.open("fuzz") == 0);
    auto chip = std::make_shared<FakeChip>(link);
    const ErrorCode err = run_recovery(chip, link);
    FUZZ_CHECK(err == model(bytes, count, hangUp, pending));
    return 0;
}
