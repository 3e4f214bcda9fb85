// What one of the unit's transmitters sent: kept for tests and, when the
// transmitter carries the link to the host, written to the line as well.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "tests/sim/Line.h"

namespace sim {

class TxCapture {
public:
    // line: where the bytes go besides the capture; nullptr for none.
    explicit TxCapture(Line* line) : line_(line) {}

    void send(const uint8_t* data, size_t len);
    std::string text() const;
    void clear();

private:
    Line* line_;
    mutable std::mutex mutex_;
    std::string text_;
};

} // namespace sim
