// Byte stream over a named file, opened later in one of four modes.
#pragma once

#include <string>

#include "crypto/Bio.h"

namespace zr {
namespace crypto {

class FileBio : public Bio {
public:
    explicit FileBio(const std::string& path);

    bool openForRead();
    // An existing file, for reading and writing.
    bool openForReadWrite();
    // Creates the file or empties it.
    bool openForWriteOnly();
    bool openForAppendOnly();
    // Back to the first byte of the open file.
    bool rewind();

    const std::string& getPath() const { return path; }

private:
    bool open(int flags);

    std::string path;
};

} // namespace crypto
} // namespace zr
