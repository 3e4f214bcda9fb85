#include "tests/sim/periph/TxCapture.h"

namespace sim {

void TxCapture::send(const uint8_t* data, size_t len)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        text_.append(reinterpret_cast<const char*>(data), len);
    }
    if (line_ != nullptr)
        line_->write(data, len); // a closed line drops the bytes, as a pulled cable would
}

std::string TxCapture::text() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return text_;
}

void TxCapture::clear()
{
    std::lock_guard<std::mutex> lock(mutex_);
    text_.clear();
}

} // namespace sim
