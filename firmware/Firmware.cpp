// Image reader: a four-state walk over the image header, then partition headers
// and their data, with the header checks, the MD5 checks, the compatibility
// report and the signature path (signed-data digests, signature partition, key
// certificate against the trust anchors); plus the streaming front end.
#include "firmware/Firmware.h"

#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <new>
#include <vector>

#include "base/diag_api.h"
#include "base/helpers.h"
#include "base/zr_assert.h"
#include "crypto/X509Name.h"
#include "crypto/X509Store.h"

namespace firmware {

namespace {

// What an image must name to suit this system.
const char* const REQUIRED_PRODUCT = "vazedareruveruz";
const char* const REQUIRED_PLATFORM = "x86windows";
constexpr uint8_t OWN_HARDWARE_ID = 0;
// fieldText reads at most this many bytes of each field, so a field that fills all 16 bytes needs
// no terminating NUL.
constexpr size_t HDR_TEXT_SIZE = 16;  // oem, product, platform

// Largest signature items the reader holds in memory.
constexpr uint32_t MAX_KEY_CERT_SIZE = 0x4000;
// A signature partition header that declares a larger size fails with EINVAL before any buffer is
// sized, so a header cannot force a large allocation.
constexpr uint32_t MAX_SIGNATURE_SIZE = 0x400;

// Name printing: the report's "C=..; O=.." form (XN_FLAG_DN_REV |
// XN_FLAG_SEP_SPLUS_SPC) with control characters escaped, so that a crafted
// name cannot print lines of its own (ASN1_STRFLGS_ESC_CTRL), and the verify
// log's one-line form without escaping of bytes above 0x7f
// (XN_FLAG_ONELINE & ~ASN1_STRFLGS_ESC_MSB).
constexpr unsigned long REPORT_NAME_FLAGS = XN_FLAG_DN_REV | XN_FLAG_SEP_SPLUS_SPC | ASN1_STRFLGS_ESC_CTRL;
constexpr unsigned long CALLBACK_NAME_FLAGS = XN_FLAG_ONELINE & ~ASN1_STRFLGS_ESC_MSB;
// Pins the combined flag values, so a change in the OpenSSL flag macros breaks the build instead
// of quietly changing how names are printed.
static_assert(REPORT_NAME_FLAGS == 0x130002, "report name flags");
static_assert(CALLBACK_NAME_FLAGS == 0x82031B, "callback name flags");

// Trust anchors of the signing keys, all of which must load, in this order,
// from etc/pki/fw-signing/ under the installation root fixed by the build.
#ifndef FR_INSTALL_ROOT
#error "FR_INSTALL_ROOT must name the installation root"
#endif
// This path is relative to the installation root; trustAnchorPath supplies the slash between the
// root and this directory.
const char* const TRUST_ANCHOR_DIR = "etc/pki/fw-signing/";
// Every file is loaded into a fresh store for each verification. The first file that fails to load
// ends verifyKeyCertificate with FW_ERR_CANNOT_VERIFY_KEY_CERT.
const char* const TRUST_ANCHOR_FILES[] = {
    "fw_signing_cert_2020.pem",
    "fw_signing_cert_2030.pem",
    "ca_cert_default.pem",
};

std::string trustAnchorPath(const char* file)
{
    std::string path = FR_INSTALL_ROOT;
    // A slash is added only when the root lacks one. For example, root "/opt/x" gives
    // "/opt/x/etc/pki/fw-signing/" followed by the file name, and an empty root gives a path
    // starting at "/".
    if (path.empty() || path.back() != '/')
        path += '/';
    return path + TRUST_ANCHOR_DIR + file;
}

#define FW_LOG(level, ...) ZR_DIAG_LOG(DIAG_CTX_LIBFIRMWARE, (level), 0, 0, __VA_ARGS__)

// Ends a pass of process with a failure.
#define FW_FAIL(code)                                                                              \
    do {                                                                                           \
        FW_LOG(DIAG_LOG_DBG, "FAIL");                                                              \
        return (code);                                                                             \
    } while (0)

// Ends a pass of process on bytes that do not add up to an image.
#define FW_CORRUPTED()                                                                             \
    do {                                                                                           \
        FW_LOG(DIAG_LOG_ERR, "Firmware file corrupted");                                           \
        FW_FAIL(FW_ERR_CORRUPTED);                                                                 \
    } while (0)

// Characters up to the first NUL, at most the field's width.
std::string fieldText(const char* field, size_t width)
{
    // strnlen stops at the width, so a full field without a NUL gives 16 characters and is never
    // read past its end.
    return std::string(field, strnlen(field, width));
}

// Appends "0x%02x " per entry up to the first 0 or the field's end; true when
// the list names id.
bool hwListText(const uint8_t* list, uint8_t id, std::string& text)
{
    bool named = false;
    // The list ends at the first 0 entry or after HW_LIST_SIZE entries. For example, {0x03, 0x07,
    // 0, ...} gives the text "0x03 0x07 " and returns true only for id 3 or 7.
    for (size_t i = 0; i < HW_LIST_SIZE && list[i] != 0; ++i) {
        text += format("0x%02x ", list[i]);
        named = named || list[i] == id;
    }
    return named;
}

bool sameDigest(const std::vector<uint8_t>& digest, const uint8_t (&expected)[16])
{
    // A digest of any other size, such as an empty one, never matches the 16-byte MD5 field.
    return digest.size() == sizeof(expected) && memcmp(digest.data(), expected, sizeof(expected)) == 0;
}

} // namespace

// A null out falls back to stdout, so report and printVersion always have a stream to write to.
FirmwareImpl::FirmwareImpl(FILE* out) : out(out != nullptr ? out : stdout)
{
    // Here MD5 only checks file and partition integrity against the header fields; the signatures
    // are checked with SHA-1 and SHA-512.
    partMd5.allowNonFips = true;
    fileMd5.allowNonFips = true;
}

void FirmwareImpl::report(uint32_t flags, const char* fmt, ...)
{
    // Output appears only with FLAG_REPORT. printVersion writes to out directly, so its callers
    // gate it themselves.
    if ((flags & FLAG_REPORT) == 0)
        return;
    va_list args;
    va_start(args, fmt);
    vfprintf(out, fmt, args);
    va_end(args);
}

// Runs the state machine over one buffer. The one-buffer modes need the whole image in data and
// start at READ_HEADER. STREAM keeps its state across calls, copies the headers into hdrBuf and
// partHdrBuf, and is ended by a call with null data.
ErrorCode FirmwareImpl::process(Mode mode, uint32_t flags, uint8_t* data, uint32_t len,
                                const DataCallback& cb)
{
    const bool stream = mode == STREAM;
    ZR_ASSERT(data != nullptr || len == 0);
    ZR_ASSERT(stream || state == READ_HEADER);

    if (stream) {
        // In STREAM the header pointers always point at the member buffers, because a header may
        // span chunks from earlier calls.
        hdr = reinterpret_cast<const ImageHdr*>(hdrBuf);
        partHdr = reinterpret_cast<const PartHdr*>(partHdrBuf);
        if (data == nullptr) {
            // The input may end only between partitions. A partly collected
            // partition header is a truncated image, as in the one-buffer modes.
            if (state != READ_PART_HEADER || partHdrLen != 0 || partDataLen != 0) {
                FW_CORRUPTED();
            }
            // len is 0 here, so the loop enters DONE directly and runs the final digest, callback
            // and signature checks on this same call.
            state = DONE;
        }
    }

    for (;;) {
        switch (state) {
        case READ_HEADER: {
            FW_LOG(DIAG_LOG_DBG, "READ_HEADER");
            // offset counts the image bytes consumed from the start of the header. Each
            // partition's end field is compared against it.
            offset = 0;
            if (stream) {
                // Only the bytes the header still lacks are taken. For example, with a 64-byte
                // header and 40 bytes collected, a 100-byte chunk gives 24 bytes here and leaves
                // 76 for the partitions.
                const uint32_t take = std::min(IMAGE_HDR_SIZE - hdrLen, len);
                if (take != 0)
                    memcpy(hdrBuf + hdrLen, data, take);
                hdrLen += take;
                data += take;
                len -= take;
                if (hdrLen < IMAGE_HDR_SIZE)
                    return ZR_OK;
            } else {
                if (len < IMAGE_HDR_SIZE) {
                    FW_CORRUPTED();
                }
                // The header is read in place from the caller's buffer, which must stay valid for
                // the whole call.
                hdr = reinterpret_cast<const ImageHdr*>(data);
                data += IMAGE_HDR_SIZE;
                len -= IMAGE_HDR_SIZE;
            }
            const ErrorCode r = processHeader(mode, flags, cb);
            offset += IMAGE_HDR_SIZE;
            if (r != ZR_OK)
                FW_FAIL(r);
            // In a one-buffer image that is only a header, the reader goes straight to DONE. A
            // stream always waits for partitions or for the ending call.
            state = (len != 0 || stream) ? READ_PART_HEADER : DONE;
            break;
        }
        case READ_PART_HEADER: {
            FW_LOG(DIAG_LOG_DBG, "READ_PART_HEADER");
            // The partition MD5 restarts only when a new header begins and bytes are at hand. A
            // stream resumed in the middle of a header therefore does not reset it again.
            if ((mode == VALIDATE || stream) && partHdrLen == 0 && len != 0)
                partMd5.reset();
            if (stream) {
                const uint32_t take = std::min(PART_HDR_SIZE - partHdrLen, len);
                if (take != 0)
                    memcpy(partHdrBuf + partHdrLen, data, take);
                partHdrLen += take;
                data += take;
                len -= take;
                if (partHdrLen < PART_HDR_SIZE)
                    return ZR_OK;
            } else {
                if (len < PART_HDR_SIZE) {
                    FW_CORRUPTED();
                }
                partHdr = reinterpret_cast<const PartHdr*>(data);
                data += PART_HDR_SIZE;
                len -= PART_HDR_SIZE;
            }
            // Only a stream can run past the 32-bit offsets of the format.
            if (offset > UINT32_MAX - PART_HDR_SIZE) {
                FW_CORRUPTED();
            }
            // The data length is the end field minus the end of this header. For example, a header
            // at offset 100 of 32 bytes with end 500 gives 368. An end that falls before the
            // header's end wraps to a huge value, which HANDLE_DATA then rejects as corrupted.
            partDataLen = partHdr->end.value() - offset - PART_HDR_SIZE;
            const ErrorCode r = processPartHeader(mode, flags, cb);
            offset += PART_HDR_SIZE;
            if (r != ZR_OK)
                FW_FAIL(r);
            state = HANDLE_DATA;
            break;
        }
        case HANDLE_DATA: {
            FW_LOG(DIAG_LOG_DBG, "HANDLE_DATA");
            const uint32_t end = partHdr->end.value();
            // An end inside its own header demands more bytes than any file holds.
            if (end < offset) {
                FW_CORRUPTED();
            }
            // remaining is what this partition still needs, and n is how much of it this chunk
            // supplies. Any extra bytes stay for the next header.
            const uint32_t remaining = end - offset;
            const uint32_t n = std::min(len, remaining);
            if (stream) {
                // A partition without data is finished at once, as in the
                // one-buffer modes; otherwise wait for its bytes.
                if (n == 0 && remaining != 0)
                    return ZR_OK;
            } else if (len < remaining) {
                FW_CORRUPTED();
            }
            // last becomes true once this chunk reaches the partition end, which triggers the
            // partition MD5 check. A stream partition split across chunks passes false until its
            // final piece.
            const ErrorCode r = processData(mode, flags, data, n, len >= remaining, cb);
            data += n;
            len -= n;
            offset += n;
            if (r != ZR_OK)
                FW_FAIL(r);
            // A stream partition still short of its end waits for the next call, staying in
            // HANDLE_DATA.
            if (offset < end)
                return ZR_OK;
            // Clearing both lengths lets the next header start fresh, and lets the end-of-input
            // check see a clean boundary between partitions.
            partHdrLen = 0;
            partDataLen = 0;
            state = (len != 0 || stream) ? READ_PART_HEADER : DONE;
            break;
        }
        case DONE: {
            FW_LOG(DIAG_LOG_DBG, "DONE");
            // The file MD5 covers the header from IMAGE_MD5_OFFSET on, every partition header and
            // all partition data. It is compared with hdr->md5.
            if (mode == VALIDATE || stream) {
                std::vector<uint8_t> md5;
                fileMd5.digest(md5);
                if (!sameDigest(md5, hdr->md5)) {
                    FW_LOG(DIAG_LOG_ERR, "Firmware checksum mismatch");
                    FW_FAIL(FW_ERR_CORRUPTED);
                }
            }
            if (stream && cb) {
                // The stream's receiver gets a final call with null data and no partition header.
                // This call happens before the signature verdict, so the receiver sees the end
                // even when that verdict then fails.
                const ErrorCode r = cb(nullptr, 0, flags, nullptr);
                if (r != ZR_OK)
                    FW_FAIL(r);
            }
            if (mode == VERIFY_SIGNATURE || stream) {
                const ErrorCode r = signatureVerdict(flags);
                if (r != ZR_OK)
                    FW_FAIL(r);
            }
            return ZR_OK;
        }
        }
    }
}

ErrorCode FirmwareImpl::processHeader(Mode mode, uint32_t flags, const DataCallback& cb)
{
    // The digested part of the header starts at IMAGE_MD5_OFFSET. The bytes before it are read but
    // stay out of every digest.
    const uint8_t* signedPart = reinterpret_cast<const uint8_t*>(hdr) + IMAGE_MD5_OFFSET;
    const size_t signedLen = IMAGE_HDR_SIZE - IMAGE_MD5_OFFSET;
    if (mode == VALIDATE || mode == STREAM) {
        const ErrorCode r = validateHeader(flags);
        if (r != ZR_OK)
            return r;
        // The header joins the file MD5 only after it has passed validation.
        fileMd5.update(signedPart, signedLen);
    }
    if (mode == VERIFY_SIGNATURE || mode == STREAM) {
        sha1.update(signedPart, signedLen);
        sha512.update(signedPart, signedLen);
    }
    // The receiver gets the header bytes from hdrBuf, with no partition header.
    if (mode == STREAM && cb)
        return cb(hdrBuf, IMAGE_HDR_SIZE, flags, nullptr);
    return ZR_OK;
}

ErrorCode FirmwareImpl::processPartHeader(Mode mode, uint32_t flags, const DataCallback& cb)
{
    if (mode == VALIDATE || mode == STREAM) {
        const ErrorCode r = validatePartHeader();
        if (r != ZR_OK)
            return r;
        // The partition header, including its md5 field, goes into the file MD5 but not into
        // partMd5, which covers only data.
        fileMd5.update(partHdr, PART_HDR_SIZE);
        if (flags & FLAG_REPORT) {
            std::string md5;
            toHex(md5, partHdr->md5, sizeof(partHdr->md5));
            report(flags, "Part: type=%-2u subtype=%-2u len=%-8u md5=%s\n", partHdr->type.value(),
                   partHdr->subtype.value(), partDataLen, md5.c_str());
        }
    }
    // Signature partition headers stay out of the SHA digests, as their data does in processData,
    // so the signature never covers its own items.
    if ((mode == VERIFY_SIGNATURE || mode == STREAM) && partHdr->type.value() != PART_TYPE_SIGNATURE) {
        sha1.update(partHdr, PART_HDR_SIZE);
        sha512.update(partHdr, PART_HDR_SIZE);
    }
    if (mode == STREAM && cb)
        return cb(partHdrBuf, PART_HDR_SIZE, flags, partHdr);
    return ZR_OK;
}

ErrorCode FirmwareImpl::processData(Mode mode, uint32_t flags, uint8_t* data, uint32_t n, bool last,
                                    const DataCallback& cb)
{
    if (mode == VALIDATE || mode == STREAM) {
        fileMd5.update(data, n);
        // The partition MD5 is checked only on the chunk that reaches the partition end.
        partMd5.update(data, n);
        if (last) {
            std::vector<uint8_t> md5;
            partMd5.digest(md5);
            if (!sameDigest(md5, partHdr->md5)) {
                FW_LOG(DIAG_LOG_ERR, "Firmware partition checksum mismatch");
                return FW_ERR_CORRUPTED;
            }
        }
    }
    if (mode == VERIFY_SIGNATURE || mode == STREAM) {
        // Signature partitions stay out of the signed data; they carry its items.
        if (partHdr->type.value() == PART_TYPE_SIGNATURE) {
            // The key is taken as soon as the certificate is complete. Until then extractKey
            // returns ZR_OK and does nothing.
            ErrorCode r = processSignaturePart(data, n);
            if (r == ZR_OK)
                r = extractKey();
            if (r != ZR_OK)
                return r;
        } else {
            sha1.update(data, n);
            sha512.update(data, n);
        }
    }
    // VERIFY_SIGNATURE never calls back. VALIDATE and STREAM pass every data chunk with its
    // partition header, including signature partitions.
    if (mode == VERIFY_SIGNATURE || !cb)
        return ZR_OK;
    return cb(data, n, flags, partHdr);
}

ErrorCode FirmwareImpl::validateHeader(uint32_t flags)
{
    FW_LOG(DIAG_LOG_DBG, "Validating header");
    const bool reporting = (flags & FLAG_REPORT) != 0;

    const std::string currentText = currentFirmwareVersion();
    uint32_t current = 0;
    fromString(current, currentText, 10);
    if (reporting)
        printVersion("Current version", currentText, currentFirmwareTag(), currentFirmwareBuild());

    // Magic and header version are checked before any field is parsed. A bad magic counts as
    // corruption, and an unknown version counts as unsupported.
    if (memcmp(hdr->magic, IMAGE_MAGIC, IMAGE_MAGIC_SIZE) != 0) {
        FW_LOG(DIAG_LOG_ERR, "Firmware magic not found.");
        return FW_ERR_CORRUPTED;
    }
    if (hdr->hdrVersion != IMAGE_HDR_VERSION) {
        FW_LOG(DIAG_LOG_ERR, "Firmware header version not supported.");
        return FW_ERR_FORMAT_NOT_SUPPORTED;
    }

    // Versions are decimal text, read over the full VERSION_TEXT_SIZE width of their fields.
    const std::string versionText(hdr->version, VERSION_TEXT_SIZE);
    uint32_t version = 0;
    if (!fromString(version, versionText, 10)) {
        FW_LOG(DIAG_LOG_ERR, "Cannot get the version from the firmware file.");
        return FW_ERR_CORRUPTED;
    }
    if (reporting)
        printVersion("New version", versionText, hdr->versionTag, hdr->build.value());

    const std::string minVersionText(hdr->minVersion, VERSION_TEXT_SIZE);
    uint32_t minVersion = 0;
    if (!fromString(minVersion, minVersionText, 10)) {
        FW_LOG(DIAG_LOG_ERR, "Cannot get the minimum required version from the firmware file.");
        return FW_ERR_CORRUPTED;
    }
    if (reporting)
        printVersion("Min. required version", minVersionText, 0, 0);

    // Every compatibility check runs; the ignore flags only excuse the result.
    const bool ignoreIncompatible = (flags & FLAG_IGNORE_INCOMPATIBLE) != 0;
    bool compatible = true;
    ErrorCode r = ZR_OK;

    // For example, a running version of 5 against an image minimum of 7 is incompatible; equal
    // versions pass.
    if (current < minVersion) {
        compatible = false;
        if (!ignoreIncompatible) {
            FW_LOG(DIAG_LOG_ERR, "Can't upgrade to the provided firmware.");
            r = FW_ERR_INCOMPATIBLE;
        }
    }

    const std::string oem = fieldText(hdr->oem, HDR_TEXT_SIZE);
    report(flags, "OEM provided: %s\n", oem.empty() ? "<none>" : oem.c_str());
    // No OEM is required, so any non-empty OEM field makes the image incompatible.
    report(flags, "OEM required: %s\n", "<none>");
    if (!oem.empty()) {
        compatible = false;
        if (!ignoreIncompatible) {
            FW_LOG(DIAG_LOG_ERR, "OEM mismatch");
            r = FW_ERR_INCOMPATIBLE;
        }
    }

    const std::string product = fieldText(hdr->product, HDR_TEXT_SIZE);
    report(flags, "Product provided: %s\n", product.empty() ? "<none>" : product.c_str());
    report(flags, "Product required: %s\n", REQUIRED_PRODUCT);
    // The field must match exactly after being cut at its first NUL, so extra or missing
    // characters fail.
    if (product != REQUIRED_PRODUCT) {
        compatible = false;
        if (!ignoreIncompatible) {
            FW_LOG(DIAG_LOG_ERR, "Product type mismatch");
            r = FW_ERR_INCOMPATIBLE;
        }
    }

    const std::string platform = fieldText(hdr->platform, HDR_TEXT_SIZE);
    report(flags, "Platform provided: %s\n", platform.empty() ? "<none>" : platform.c_str());
    report(flags, "Platform required: %s\n", REQUIRED_PLATFORM);
    if (platform != REQUIRED_PLATFORM) {
        compatible = false;
        if (!ignoreIncompatible) {
            FW_LOG(DIAG_LOG_ERR, "Platform type mismatch");
            r = FW_ERR_INCOMPATIBLE;
        }
    }

    std::string whitelist;
    std::string blacklist;
    // An empty whitelist admits all hardware, and a blacklist hit always excludes it.
    // FLAG_IGNORE_HARDWARE excuses this check, not FLAG_IGNORE_INCOMPATIBLE.
    const bool whitelisted = hwListText(hdr->hwWhitelist, OWN_HARDWARE_ID, whitelist);
    const bool blacklisted = hwListText(hdr->hwBlacklist, OWN_HARDWARE_ID, blacklist);
    report(flags, "Hardware id: 0x%02x\n", OWN_HARDWARE_ID);
    report(flags, "Hardware id whitelist: %s\n", whitelist.empty() ? "<all>" : whitelist.c_str());
    report(flags, "Hardware id blacklist: %s\n", blacklist.empty() ? "empty" : blacklist.c_str());
    if ((!whitelist.empty() && !whitelisted) || blacklisted) {
        compatible = false;
        if ((flags & FLAG_IGNORE_HARDWARE) == 0) {
            FW_LOG(DIAG_LOG_ERR, "Hardware not compatible");
            r = FW_ERR_INCOMPATIBLE;
        }
    }

    // This reports the raw outcome, so it can read no while r is still ZR_OK under the ignore
    // flags.
    report(flags, "Compatible: %s\n", compatible ? "yes" : "no");
    return r;
}

ErrorCode FirmwareImpl::validatePartHeader()
{
    FW_LOG(DIAG_LOG_DBG, "Validating partition header");
    if (memcmp(partHdr->magic, PART_MAGIC, PART_MAGIC_SIZE) != 0) {
        FW_LOG(DIAG_LOG_ERR, "Firmware partition magic not found.");
        return FW_ERR_CORRUPTED;
    }
    if (partHdr->version != PART_HDR_VERSION) {
        FW_LOG(DIAG_LOG_ERR, "Firmware partition header version not supported.");
        return FW_ERR_FORMAT_NOT_SUPPORTED;
    }
    return ZR_OK;
}

void FirmwareImpl::printVersion(const std::string& label, const std::string& text, uint8_t tag,
                                uint32_t build)
{
    const std::string version = formatVersion(text, tag, build);
    // An empty formatted version prints as Unknown.
    fprintf(out, "%s: %s\n", label.c_str(), version.empty() ? "Unknown" : version.c_str());
}

// Collects one chunk of a signature partition. Of each item only the first
// partition with data counts; a finished item takes no more bytes.
ErrorCode FirmwareImpl::processSignaturePart(const uint8_t* data, uint32_t n)
{
    switch (partHdr->subtype.value()) {
    case SIG_SUBTYPE_KEY_CERT: {
        // The size is fixed by the first certificate partition, since all three conditions hold
        // only before any bytes are taken. For example, a partDataLen of 900 sets keyCertRemaining
        // to 900.
        if (!keyCert && keyCertRemaining == 0 && keyCertBio.size() == 0) {
            if (partDataLen > MAX_KEY_CERT_SIZE)
                return EINVAL;
            keyCertRemaining = partDataLen;
        }
        // A chunk larger than what is left, including any chunk once the item is finished, is
        // dropped whole rather than cut down.
        if (n == 0 || n > keyCertRemaining)
            return ZR_OK;
        size_t taken = 0;
        // A stream that cannot hold the text would leave the certificate torn.
        if (!keyCertBio.write(taken, data, n) || taken != n)
            return FW_ERR_INTERNAL;
        keyCertRemaining -= n;
        // The certificate is parsed only once all its bytes are in the BIO.
        if (keyCertRemaining == 0) {
            keyCert.reset(new (std::nothrow) zr::crypto::X509Cert());
            if (!keyCert)
                return ENOMEM;
            if (!keyCert->readFromBio(keyCertBio))
                return FW_ERR_INVALID_CERTIFICATE;
        }
        return ZR_OK;
    }
    case SIG_SUBTYPE_SHA1:
    case SIG_SUBTYPE_SHA512: {
        // SHA1 partitions fill sig1 and SHA512 partitions fill sig2. The same code serves both
        // through the references below.
        const bool first = partHdr->subtype.value() == SIG_SUBTYPE_SHA1;
        std::vector<uint8_t>& sig = first ? sig1 : sig2;
        uint32_t& remaining = first ? sig1Remaining : sig2Remaining;
        // An empty vector marks an item not yet started. A zero-length partition therefore leaves
        // it empty, and a later partition can still start it.
        if (sig.empty()) {
            if (partDataLen > MAX_SIGNATURE_SIZE)
                return EINVAL;
            sig.resize(partDataLen);
            remaining = partDataLen;
        }
        if (n > remaining)
            return ZR_OK;
        if (n != 0)
            memcpy(sig.data() + (sig.size() - remaining), data, n);
        remaining -= n;
        return ZR_OK;
    }
    default:
        return ZR_OK;
    }
}

// Takes the RSA public key from the key certificate once it is complete.
ErrorCode FirmwareImpl::extractKey()
{
    // Runs once: a key with nonzero bits is kept, and nothing happens while the certificate is
    // still incomplete.
    if (!keyCert || pubKey.bits() != 0)
        return ZR_OK;
    pubKey = keyCert->subjectPKey();
    return pubKey.bits() != 0 ? ZR_OK : FW_ERR_CANNOT_EXTRACT_KEY;
}

// Verdict on the image's signature, run last in the modes that digest the
// signed data: the SHA-512 signature first, the SHA-1 one if that fails, then
// the key certificate against the trust anchors.
ErrorCode FirmwareImpl::signatureVerdict(uint32_t flags)
{
    const bool allowUnsigned = (flags & FLAG_ALLOW_UNSIGNED) != 0;
    // Without both a key and at least one signature, the image counts as unsigned, which
    // FLAG_ALLOW_UNSIGNED accepts.
    if (pubKey.bits() == 0 || (sig1.empty() && sig2.empty())) {
        report(flags, "Signature: none\n");
        return allowUnsigned ? ZR_OK : FW_ERR_NO_SIGNATURE;
    }

    // Either signature alone is enough. The SHA-1 one is tried only when the SHA-512 one is absent
    // or fails.
    bool good = !sig2.empty() && sha512.verify(sig2, pubKey) == ZR_OK;
    if (!good)
        good = !sig1.empty() && sha1.verify(sig1, pubKey) == ZR_OK;
    if (!good) {
        report(flags, "Signature: bad\n");
        return FW_ERR_BAD_SIGNATURE;
    }

    // A nonzero key implies keyCert is set. The names are built only when reporting, because
    // report would drop them otherwise.
    if (flags & FLAG_REPORT)
        report(flags, "Signed by: %s\n", keyCert->subjectName().toString(REPORT_NAME_FLAGS).c_str());
    report(flags, "Signature: good\n");
    const ErrorCode k = verifyKeyCertificate();
    if (flags & FLAG_REPORT)
        report(flags, "Key certified by: %s\n", keyCert->issuer().toString(REPORT_NAME_FLAGS).c_str());
    report(flags, "Key certificate: %s\n", k == ZR_OK ? "good" : "bad");
    if (k != ZR_OK)
        report(flags, "\nKey certificate error: %s\n", zr_error_to_string(k));
    // With FLAG_ALLOW_UNSIGNED, a good signature from an uncertified key is still accepted; a bad
    // signature is never accepted.
    return allowUnsigned ? ZR_OK : k;
}

// Checks the key certificate against the trust anchors of this installation;
// validity dates are not examined.
ErrorCode FirmwareImpl::verifyKeyCertificate()
{
    if (!keyCert)
        return FW_ERR_CANNOT_VERIFY_KEY_CERT;

    // A fresh store is built for each call and freed on return. NO_CHECK_TIME on its own
    // parameters applies to the verification below.
    zr::crypto::X509Store store;
    store.verifyParam().setFlags(X509_V_FLAG_NO_CHECK_TIME);
    for (const char* file : TRUST_ANCHOR_FILES) {
        const std::string path = trustAnchorPath(file);
        const ErrorCode r = store.addCertificateFile(path);
        if (r != ZR_OK) {
            ZR_DIAG_LOG(DIAG_CTX_LIBFIRMWARE, DIAG_LOG_ERR, 1, r, "Error loading file %s", path.c_str());
            return FW_ERR_CANNOT_VERIFY_KEY_CERT;
        }
    }

    const ErrorCode r = store.verifyCert(
        *keyCert, [](bool ok, const zr::crypto::X509Store::Context& context) -> bool {
            X509_STORE_CTX* storeCtx = context.getStoreCtx();
            X509* current = X509_STORE_CTX_get_current_cert(storeCtx);
            if (current != nullptr)
                ZR_DIAG_LOG(DIAG_CTX_LIBFIRMWARE, DIAG_LOG_DBG, 0, 0, "Certificate subject: %s",
                            zr::crypto::X509Cert(current).subjectName().toString(CALLBACK_NAME_FLAGS).c_str());
            if (!ok) {
                const int error = X509_STORE_CTX_get_error(storeCtx);
                ZR_DIAG_LOG(DIAG_CTX_LIBFIRMWARE, DIAG_LOG_INF, 0, 0,
                            "Certificate verification error %d at depth %d: %s", error,
                            X509_STORE_CTX_get_error_depth(storeCtx), X509_verify_cert_error_string(error));
            }
            return ok;
        });
    if (r != ZR_OK) {
        ZR_DIAG_LOG(DIAG_CTX_LIBFIRMWARE, DIAG_LOG_INF, 1, r, "Certificate verification failed");
        // Every verification failure maps to FW_ERR_UNTRUSTED_KEY_CERT; the detail appears only in
        // the log.
        return FW_ERR_UNTRUSTED_KEY_CERT;
    }
    return ZR_OK;
}

Firmware::Firmware(FILE* out, uint32_t flags) : out(out), flags(flags)
{
}

// The reader is created on the first chunk and dropped after the ending call (null data, zero
// length), whatever its result. The next call therefore starts a new image with a fresh reader.
ErrorCode Firmware::process(uint8_t* data, uint32_t len, const DataCallback& cb)
{
    if (!impl) {
        // The nothrow new turns an allocation failure into ENOMEM instead of an exception.
        impl.reset(new (std::nothrow) FirmwareImpl(out));
        if (!impl) {
            FW_LOG(DIAG_LOG_ERR, "Out of memory");
            return ENOMEM;
        }
    }
    const ErrorCode r = impl->process(FirmwareImpl::STREAM, flags, data, len, cb);
    if (data == nullptr && len == 0)
        impl.reset();
    return r;
}

} // namespace firmware
