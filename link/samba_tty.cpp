/*
 * Wraps one platform::SerialPort so that each call turns the stored timeoutMs into an absolute
 * deadline at the moment it starts. setTimeout and clearTimeout only change that value, so a limit
 * applies to each later call on its own rather than to a sequence of calls. open picks the quiet
 * gap that ends a read burst by the kind of port it opened.
 */
#include "link/samba_tty.h"

#include "base/diag_api.h"

namespace flash_reviver {

ErrorCode SambaTty::open(const std::string& name)
{
    ErrorCode err = handle.open(name);
    if (err == 0)
        quietUs = handle.isPseudoTerminal() ? kPtyQuietUs : kLineQuietUs;
    return err;
}

int64_t SambaTty::deadline() const
{
    // A timeoutMs of 0 means no deadline, which is why reads made after clearTimeout wait without
    // limit.
    if (timeoutMs == 0)
        return platform::SerialPort::kNoDeadline;
    return platform::SerialPort::nowUs() + int64_t(timeoutMs) * 1000;
}

ErrorCode SambaTty::read(uint32_t& count, uint8_t* buf, uint32_t n)
{
    size_t got = 0;
    ErrorCode err = handle.read(buf, n, deadline(), quietUs, got);
    if (err != 0) {
        ZR_DIAG_LOG(DIAG_CTX_FLASHREVIVER, DIAG_LOG_WRN, 1, err, "ReadFile");
        return err;
    }
    count = uint32_t(got);
    return 0;
}

ErrorCode SambaTty::readExact(uint8_t* buf, uint32_t n)
{
    if (n == 0)
        return 0;
    size_t got = 0;
    // Passing kWholeCount where read passes quietUs has the call wait for all n bytes until the
    // deadline; fewer becomes FR_ERR_TIMEOUT.
    ErrorCode err = handle.read(buf, n, deadline(), platform::SerialPort::kWholeCount, got);
    if (err != 0) {
        ZR_DIAG_LOG(DIAG_CTX_FLASHREVIVER, DIAG_LOG_WRN, 1, err, "ReadFile");
        return err;
    }
    return got == n ? 0 : FR_ERR_TIMEOUT;
}

ErrorCode SambaTty::write(uint32_t& count, const uint8_t* data, uint32_t n)
{
    size_t done = 0;
    ErrorCode err = handle.write(data, n, deadline(), done);
    if (err != 0) {
        ZR_DIAG_LOG(DIAG_CTX_FLASHREVIVER, DIAG_LOG_WRN, 1, err, "WriteFile");
        return err;
    }
    count = uint32_t(done);
    return 0;
}

ErrorCode SambaTty::writeExact(const uint8_t* data, uint32_t n)
{
    uint32_t done = 0;
    ErrorCode err = write(done, data, n);
    if (err != 0)
        return err;
    return done == n ? 0 : FR_ERR_TIMEOUT;
}

ErrorCode SambaTty::setTimeout(uint32_t ms)
{
    timeoutMs = ms;
    return 0;
}

void SambaTty::clearTimeout()
{
    timeoutMs = 0;
}

ErrorCode SambaTty::flush()
{
    return 0;
}

} // namespace flash_reviver
