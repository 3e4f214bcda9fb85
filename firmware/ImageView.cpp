/*
 * Runs a fresh FirmwareImpl per call in one of its one-buffer modes over the whole view, so no
 * reader state carries between calls.
 */
#include "firmware/ImageView.h"

#include "firmware/Firmware.h"

namespace firmware {

ErrorCode ImageView::validate(uint32_t flags) const
{
    FirmwareImpl impl(nullptr);
    return impl.process(FirmwareImpl::VALIDATE, flags, data, size, DataCallback());
}

ErrorCode ImageView::processParts(uint32_t flags, const DataCallback& cb) const
{
    FirmwareImpl impl(nullptr);
    // UNCHECKED checks lengths only, so cb may receive data whose MD5 was never compared.
    return impl.process(FirmwareImpl::UNCHECKED, flags, data, size, cb);
}

ErrorCode ImageView::verifySignature(uint32_t flags) const
{
    FirmwareImpl impl(nullptr);
    return impl.process(FirmwareImpl::VERIFY_SIGNATURE, flags, data, size, DataCallback());
}

} // namespace firmware
