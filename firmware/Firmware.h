// The firmware image reader and its streaming front end.
//
// FirmwareImpl reads one image in one pass, from one buffer or from a stream of
// chunks, checks what its mode asks for (headers, MD5s, signature) and hands the
// partition data to a DataCallback. Firmware feeds one reader per streamed image.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "base/ErrorCode.h"
#include "crypto/MemBio.h"
#include "crypto/MessageDigest.h"
#include "crypto/PKey.h"
#include "crypto/X509Cert.h"
#include "firmware/DataCallback.h"
#include "firmware/Flags.h"
#include "firmware/ImageHdr.h"

namespace firmware {

class FirmwareImpl {
public:
    enum Mode : uint32_t {
        VALIDATE = 0,          // headers, compatibility, MD5s; data to the callback
        VERIFY_SIGNATURE = 1,  // signature only; no callback
        UNCHECKED = 2,         // lengths only; data to the callback
        STREAM = 3,            // everything, in chunks; headers, data and end to the callback
    };

    enum State : uint32_t {
        READ_HEADER = 0,
        READ_PART_HEADER = 1,
        HANDLE_DATA = 2,
        DONE = 3,
    };

    // Report lines go to out, standard output when out is null.
    explicit FirmwareImpl(FILE* out);
    FirmwareImpl(const FirmwareImpl&) = delete;
    FirmwareImpl& operator=(const FirmwareImpl&) = delete;

    // One-buffer modes: the whole image in one call. STREAM: one call per chunk
    // (data non-null whenever len is not 0), then an end call with null and 0.
    // After a failure the pass is over.
    ErrorCode process(Mode mode, uint32_t flags, uint8_t* data, uint32_t len, const DataCallback& cb);

    State getState() const { return state; }

private:
    ErrorCode processHeader(Mode mode, uint32_t flags, const DataCallback& cb);
    ErrorCode processPartHeader(Mode mode, uint32_t flags, const DataCallback& cb);
    ErrorCode processData(Mode mode, uint32_t flags, uint8_t* data, uint32_t n, bool last,
                          const DataCallback& cb);
    ErrorCode validateHeader(uint32_t flags);
    ErrorCode validatePartHeader();
    ErrorCode processSignaturePart(const uint8_t* data, uint32_t n);
    ErrorCode extractKey();
    ErrorCode signatureVerdict(uint32_t flags);
    ErrorCode verifyKeyCertificate();
    void printVersion(const std::string& label, const std::string& text, uint8_t tag, uint32_t build);
    void report(uint32_t flags, const char* fmt, ...) __attribute__((format(printf, 3, 4)));

    FILE* out;
    State state = READ_HEADER;
    uint8_t hdrBuf[IMAGE_HDR_SIZE] = {};
    uint32_t hdrLen = 0;
    const ImageHdr* hdr = nullptr;
    uint8_t partHdrBuf[PART_HDR_SIZE] = {};
    uint32_t partHdrLen = 0;
    const PartHdr* partHdr = nullptr;
    zr::crypto::MessageDigest partMd5{zr::crypto::MessageDigest::MD5};
    uint32_t partDataLen = 0;
    uint32_t offset = 0;
    zr::crypto::MessageDigest fileMd5{zr::crypto::MessageDigest::MD5};
    zr::crypto::MessageDigest sha1{zr::crypto::MessageDigest::SHA1};
    zr::crypto::MessageDigest sha512{zr::crypto::MessageDigest::SHA512};
    std::unique_ptr<zr::crypto::X509Cert> keyCert;
    zr::crypto::MemBio keyCertBio;
    uint32_t keyCertRemaining = 0;
    zr::crypto::PKey pubKey;
    std::vector<uint8_t> sig1;
    uint32_t sig1Remaining = 0;
    std::vector<uint8_t> sig2;
    uint32_t sig2Remaining = 0;
};

// Streaming front end: one reader per image, created by the first chunk and
// released by the end call (null data, length 0).
class Firmware {
public:
    Firmware(FILE* out, uint32_t flags);
    Firmware(const Firmware&) = delete;
    Firmware& operator=(const Firmware&) = delete;

    ErrorCode process(uint8_t* data, uint32_t len, const DataCallback& cb);

private:
    FILE* out;
    uint32_t flags;
    std::unique_ptr<FirmwareImpl> impl;
};

} // namespace firmware
