// Signed images: the signature items, the verdict and its report lines, and
// the key certificate against trust anchors that the test puts under the
// library's installation root. One-buffer and streaming passes must agree.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "base/diag_api.h"
#include "crypto/PKey.h"
#include "firmware/Firmware.h"
#include "firmware/ImageView.h"
#include "tests/crypto/TestKeys.h"
#include "tests/crypto/X509TestCerts.h"
#include "tests/firmware/report_text.h"
#include "tests/tools/image_builder.h"
#include "tests/tools/image_signer.h"

using namespace firmware;
using fwtest::Bytes;
using fwtest::ImageBuilder;
using zr::crypto::PKey;
namespace ctest = zr::crypto::test;

namespace {

// Trust anchors are read from this directory under the test installation root. SetUp rewrites all
// three files before each test, so a test may remove one without affecting the next.
const std::string ANCHOR_DIR = std::string(FR_TEST_INSTALL_ROOT) + "/etc/pki/fw-signing/";
const char* const ANCHOR_2020 = "fw_signing_cert_2020.pem";
const char* const ANCHOR_2030 = "fw_signing_cert_2030.pem";
const char* const ANCHOR_DEFAULT = "ca_cert_default.pem";

// Flags under which only the signature decides a streamed pass.
constexpr uint32_t STREAM_FLAGS = FLAG_IGNORE_INCOMPATIBLE | FLAG_IGNORE_HARDWARE;

// Streamed passes feed the image 1, 7 or 1000 bytes per call, and 0 stands for the whole image in
// a single call (see streamOnce).
const size_t CHUNKINGS[] = {1, 7, 1000, 0};

Bytes bytesOf(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

// What goes into one test image.
struct Signing {
    // Brace-initialised cases fill these fields in declaration order, so {goodCert} alone gives a
    // key certificate and one SHA-512 signature.
    const std::string* keyCert = nullptr;  // PEM text; null: no key certificate
    bool sha1 = false;
    bool sha512 = true;
    // The corrupt flags are passed on to signInPlace, and the verdict cases expect a corrupted
    // signature to be reported as bad.
    bool corruptSha1 = false;
    bool corruptSha512 = false;
    bool itemsFirst = false;                // signature partitions before the data
    // This is an extra key certificate item placed after the first one. SecondKeyCertIgnored
    // expects the verdict to come from the first.
    const std::string* secondKeyCert = nullptr;
};

// Keys and PEM texts are built once for the whole suite in SetUpTestSuite and freed in
// TearDownTestSuite. Every test reads them through the static pointers.
class SignatureTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // caKey signs the trusted CA, foreignKey signs a CA that no anchor file holds, signKey
        // signs the images, and ecKey gives a certificate whose key is not RSA.
        caKey = new PKey(ctest::makeRsaKey(2048));
        foreignKey = new PKey(ctest::makeRsaKey(2048));
        signKey = new PKey(ctest::makeRsaKey(2048));
        ecKey = new PKey(ctest::makeEcKey());
        const ctest::CertSpec caSpec{"Test CA", -1, 3650, "critical,CA:TRUE", "critical,keyCertSign,cRLSign"};
        X509* ca = ctest::issueCert(caSpec, caKey->get(), nullptr, caKey->get());
        X509* foreignCa = ctest::issueCert({"Foreign CA", -1, 3650, "critical,CA:TRUE", "critical,keyCertSign"},
                                           foreignKey->get(), nullptr, foreignKey->get());
        // This certificate is self-signed with the foreign key but has a different subject. The
        // first anchor file therefore holds a CA whose name does not match the foreign CA, and key
        // certificates from the foreign CA are still expected to be untrusted.
        X509* signing2020 = ctest::issueCert({"Signing 2020", -1, 3650, "critical,CA:TRUE", "keyCertSign"},
                                             foreignKey->get(), nullptr, foreignKey->get());
        // The test CA's PEM goes into two anchor files. MissingAnchorFileCannotVerify shows that
        // removing one of them fails the check even though the other still holds the same
        // certificate.
        anchors = new std::vector<std::pair<std::string, std::string>>{
            {ANCHOR_2020, ctest::toPem(signing2020)},
            {ANCHOR_2030, ctest::toPem(ca)},
            {ANCHOR_DEFAULT, ctest::toPem(ca)},
        };
        // Each issued certificate is kept only as PEM text. The X509 object is freed here, and the
        // suite owns the heap string until TearDownTestSuite.
        auto keyCertBy = [&](const ctest::CertSpec& spec, EVP_PKEY* subject, X509* issuer, EVP_PKEY* issuerKey) {
            X509* cert = ctest::issueCert(spec, subject, issuer, issuerKey);
            std::string* pem = new std::string(ctest::toPem(cert));
            X509_free(cert);
            return pem;
        };
        const ctest::CertSpec signer{"Firmware Signer", -1, 365, nullptr, "critical,digitalSignature"};
        goodCert = keyCertBy(signer, signKey->get(), ca, caKey->get());
        // Apart from its validity arguments, this is built like goodCert. The
        // ExpiredKeyCertFromAnchor case expects it to verify as good.
        expiredCert = keyCertBy({"Firmware Signer", -400, -35, nullptr, nullptr}, signKey->get(), ca, caKey->get());
        foreignCert = keyCertBy(signer, signKey->get(), foreignCa, foreignKey->get());
        // A crafted subject that would print a forged verdict line of its own.
        forgedNameCert = keyCertBy({"Firmware Signer\nKey certificate: good", -1, 365, nullptr, nullptr},
                                   signKey->get(), foreignCa, foreignKey->get());
        ecCert = keyCertBy(signer, ecKey->get(), ca, caKey->get());
        // The CA certificates are needed only to issue the key certificates and produce the anchor
        // PEMs, so they are freed here.
        X509_free(ca);
        X509_free(foreignCa);
        X509_free(signing2020);
    }

    static void TearDownTestSuite()
    {
        for (std::string* s : {goodCert, expiredCert, foreignCert, forgedNameCert, ecCert})
            delete s;
        delete anchors;
        for (PKey* k : {caKey, foreignKey, signKey, ecKey})
            delete k;
    }

    // Every test starts with all three anchors in place.
    void SetUp() override
    {
        std::filesystem::create_directories(ANCHOR_DIR);
        for (const auto& a : *anchors) {
            // trunc replaces whatever an earlier run or test left behind. If a file cannot be
            // written, the test stops, because every verdict depends on the anchors.
            std::ofstream f(ANCHOR_DIR + a.first, std::ios::binary | std::ios::trunc);
            f << a.second;
            ASSERT_TRUE(f.good()) << ANCHOR_DIR + a.first;
        }
    }

    // Builds two data partitions and then the signature items, with the groups swapped when
    // itemsFirst is set, and signs the result with signKey. With data first, partitions 0 and 1
    // are data and partitions 2 onward are signature items, which is what the header-change cases
    // index. The signature length handed to addSignatureParts is signKey's size in bytes.
    static Bytes signedImage(const Signing& s)
    {
        ImageBuilder data;
        data.part(0, 2, fwtest::noise(3000, 1)).part(13, 0, fwtest::noise(700, 2));
        ImageBuilder items;
        fwtest::addSignatureParts(items, s.keyCert != nullptr ? *s.keyCert : std::string(),
                                  static_cast<size_t>(EVP_PKEY_get_size(signKey->get())), s.sha512, s.sha1);
        if (s.secondKeyCert != nullptr)
            items.part(PART_TYPE_SIGNATURE, SIG_SUBTYPE_KEY_CERT, bytesOf(*s.secondKeyCert));

        ImageBuilder b;
        // The loop copies the partitions of one builder and then the other, and itemsFirst picks
        // the order.
        for (const ImageBuilder* first : {s.itemsFirst ? &items : &data, s.itemsFirst ? &data : &items})
            for (const auto& p : first->parts)
                b.part(p);
        Bytes img = b.build();
        // A signing failure is recorded as a test failure, but the image is still returned.
        EXPECT_TRUE(fwtest::signInPlace(img, signKey->get(), s.corruptSha1, s.corruptSha512));
        return img;
    }

    static PKey* caKey;
    static PKey* foreignKey;
    static PKey* signKey;
    static PKey* ecKey;
    static std::string* goodCert;
    static std::string* expiredCert;
    static std::string* foreignCert;
    static std::string* forgedNameCert;
    static std::string* ecCert;
    static std::vector<std::pair<std::string, std::string>>* anchors;
};

PKey* SignatureTest::caKey = nullptr;
PKey* SignatureTest::foreignKey = nullptr;
PKey* SignatureTest::signKey = nullptr;
PKey* SignatureTest::ecKey = nullptr;
std::string* SignatureTest::goodCert = nullptr;
std::string* SignatureTest::expiredCert = nullptr;
std::string* SignatureTest::foreignCert = nullptr;
std::string* SignatureTest::forgedNameCert = nullptr;
std::string* SignatureTest::ecCert = nullptr;
std::vector<std::pair<std::string, std::string>>* SignatureTest::anchors = nullptr;

// Result and report of a one-buffer VERIFY_SIGNATURE pass.
ErrorCode verifyOnce(const Bytes& image, uint32_t flags, std::string* report = nullptr)
{
    // process works on a copy, so the caller's image stays as built and can be passed again.
    Bytes copy = image;
    // The report goes to a temporary file, and readAll reads it back from the start.
    FILE* f = tmpfile();
    EXPECT_NE(f, nullptr);
    FirmwareImpl impl(f);
    const ErrorCode r =
        impl.process(FirmwareImpl::VERIFY_SIGNATURE, flags, copy.data(), static_cast<uint32_t>(copy.size()), {});
    if (report != nullptr)
        *report = readAll(f);
    fclose(f);
    return r;
}

// Result and report of a streamed pass in chunks of `chunk` bytes (0: whole);
// failedAt gets the offset just past the chunk that failed.
ErrorCode streamOnce(const Bytes& image, uint32_t flags, size_t chunk, std::string* report = nullptr,
                     size_t* failedAt = nullptr)
{
    Bytes copy = image;
    FILE* f = tmpfile();
    EXPECT_NE(f, nullptr);
    ErrorCode r = 0;
    {
        Firmware fw(f, STREAM_FLAGS | flags);
        if (chunk == 0)
            chunk = copy.size();
        // The loop stops at the first chunk that returns nonzero. For example, chunk 7 over a
        // 20-byte image makes calls of 7, 7 and 6 bytes, and a failure in the last call sets
        // failedAt to 20.
        for (size_t off = 0; off < copy.size() && r == 0; off += chunk) {
            const size_t n = std::min(chunk, copy.size() - off);
            r = fw.process(copy.data() + off, static_cast<uint32_t>(n), {});
            if (r != 0 && failedAt != nullptr)
                *failedAt = off + n;
        }
        // A call with no data ends the stream. Its code counts only when every chunk succeeded, so
        // the first error wins.
        const ErrorCode end = fw.process(nullptr, 0, {});
        r = r != 0 ? r : end;
    }
    if (report != nullptr)
        *report = readAll(f);
    fclose(f);
    return r;
}

// These are the expected lines when the signer certificate signed the image and the test CA issued
// the key certificate.
const std::string SIGNED_BY = "Signed by: CN=Firmware Signer; O=Korvane Test\nSignature: good\n";
const std::string CERTIFIED_GOOD = "Key certified by: CN=Test CA; O=Korvane Test\nKey certificate: good\n";

struct VerdictCase {
    const char* name;
    std::function<Bytes()> image;
    ErrorCode strict;       // flags 0
    ErrorCode lenient;      // FLAG_ALLOW_UNSIGNED
    std::string report;     // the signature lines; empty when the pass ends before them
};

TEST_F(SignatureTest, VerdictAndReportInEveryPass)
{
    // The braces follow field order. {goodCert, true, false} is SHA-1 only. {goodCert, true, true,
    // false, true} has both signatures with SHA-512 corrupted and still passes on SHA-1. {nullptr,
    // true, true} has signatures but no key certificate, which counts as unsigned, so
    // FLAG_ALLOW_UNSIGNED turns it into 0.
    const VerdictCase cases[] = {
        {"GoodSha512", [] { return signedImage({goodCert}); }, 0, 0, SIGNED_BY + CERTIFIED_GOOD},
        {"GoodSha1Only", [] { return signedImage({goodCert, true, false}); }, 0, 0, SIGNED_BY + CERTIFIED_GOOD},
        {"ItemsBeforeData", [] { Signing s{goodCert}; s.itemsFirst = true; return signedImage(s); }, 0, 0,
         SIGNED_BY + CERTIFIED_GOOD},
        {"BadSha512GoodSha1", [] { return signedImage({goodCert, true, true, false, true}); }, 0, 0,
         SIGNED_BY + CERTIFIED_GOOD},
        {"BadSha512", [] { return signedImage({goodCert, false, true, false, true}); }, FW_ERR_BAD_SIGNATURE,
         FW_ERR_BAD_SIGNATURE, "Signature: bad\n"},
        {"BothBad", [] { return signedImage({goodCert, true, true, true, true}); }, FW_ERR_BAD_SIGNATURE,
         FW_ERR_BAD_SIGNATURE, "Signature: bad\n"},
        {"DataChangedAfterSigning",
         [] {
             Bytes img = signedImage({goodCert});
             // Flips one bit in partition 0 and recomputes that partition's MD5 over its data. The
             // data length is the partition end minus the image and partition headers. With the
             // checksum still matching, only the signature check is left to fail.
             PartHdr* ph = ImageBuilder::partHeader(img, 0);
             uint8_t* data = reinterpret_cast<uint8_t*>(ph) + PART_HDR_SIZE;
             data[10] ^= 0x40;
             const Bytes md5 = fwtest::md5Of(data, ph->end.value() - IMAGE_HDR_SIZE - PART_HDR_SIZE);
             std::copy(md5.begin(), md5.end(), ph->md5);
             ImageBuilder::seal(img);
             return img;
         },
         FW_ERR_BAD_SIGNATURE, FW_ERR_BAD_SIGNATURE, "Signature: bad\n"},
        {"ImageHeaderChanged",
         [] {
             Bytes img = signedImage({goodCert});
             // The signature covers the image header, so one changed byte there makes the
             // signature bad.
             ImageBuilder::header(img)->reserved3[61] ^= 0x5A;
             ImageBuilder::seal(img);
             return img;
         },
         FW_ERR_BAD_SIGNATURE, FW_ERR_BAD_SIGNATURE, "Signature: bad\n"},
        {"DataPartHeaderChanged",
         [] {
             Bytes img = signedImage({goodCert});
             ImageBuilder::partHeader(img, 1)->reserved2[0] = 0x5A;
             ImageBuilder::seal(img);
             return img;
         },
         FW_ERR_BAD_SIGNATURE, FW_ERR_BAD_SIGNATURE, "Signature: bad\n"},
        {"SignaturePartHeaderChanged",
         [] {
             Bytes img = signedImage({goodCert});
             // Partition 3 is a signature item here. Changing its header still verifies, unlike
             // the data partition header above.
             ImageBuilder::partHeader(img, 3)->reserved2[0] = 0x5A;
             ImageBuilder::seal(img);
             return img;
         },
         0, 0, SIGNED_BY + CERTIFIED_GOOD},
        {"NoSignature", [] { return signedImage({nullptr, false, false}); }, FW_ERR_NO_SIGNATURE, 0,
         "Signature: none\n"},
        {"SignaturesWithoutKeyCert", [] { return signedImage({nullptr, true, true}); }, FW_ERR_NO_SIGNATURE, 0,
         "Signature: none\n"},
        {"KeyCertWithoutSignatures", [] { return signedImage({goodCert, false, false}); }, FW_ERR_NO_SIGNATURE,
         0, "Signature: none\n"},
        {"ExpiredKeyCertFromAnchor", [] { return signedImage({expiredCert}); }, 0, 0,
         SIGNED_BY + CERTIFIED_GOOD},
        {"KeyCertFromForeignCa", [] { return signedImage({foreignCert}); }, FW_ERR_UNTRUSTED_KEY_CERT, 0,
         SIGNED_BY +
             "Key certified by: CN=Foreign CA; O=Korvane Test\nKey certificate: bad\n\n"
             "Key certificate error: Untrusted key certificate.\n"},
        {"ControlCharactersInNameEscaped", [] { return signedImage({forgedNameCert}); }, FW_ERR_UNTRUSTED_KEY_CERT,
         0,
         "Signed by: CN=Firmware Signer\\0AKey certificate: good; O=Korvane Test\nSignature: good\n"
         "Key certified by: CN=Foreign CA; O=Korvane Test\nKey certificate: bad\n\n"
         "Key certificate error: Untrusted key certificate.\n"},
        {"SecondKeyCertIgnored", [] { Signing s{goodCert}; s.secondKeyCert = foreignCert; return signedImage(s); },
         0, 0, SIGNED_BY + CERTIFIED_GOOD},
        {"EcKeyCert", [] { return signedImage({ecCert}); }, FW_ERR_CANNOT_EXTRACT_KEY, FW_ERR_CANNOT_EXTRACT_KEY,
         ""},
        {"KeyCertNotPem",
         [] {
             const std::string junk = "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n";
             return signedImage({&junk});
         },
         FW_ERR_INVALID_CERTIFICATE, FW_ERR_INVALID_CERTIFICATE, ""},
    };
    for (const VerdictCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes img = c.image();
        // Each case runs strict and with FLAG_ALLOW_UNSIGNED. It goes through the one-buffer pass
        // with and without a report, through ImageView, and through a streamed pass in every
        // chunking, and all of them must give the same code.
        for (uint32_t flags : {0u, uint32_t(FLAG_ALLOW_UNSIGNED)}) {
            SCOPED_TRACE(flags);
            const ErrorCode expected = flags == 0 ? c.strict : c.lenient;
            std::string report;
            EXPECT_EQ(verifyOnce(img, flags | FLAG_REPORT, &report), expected);
            EXPECT_EQ(report, c.report);
            EXPECT_EQ(verifyOnce(img, flags), expected);
            Bytes copy = img;
            EXPECT_EQ(ImageView(copy.data(), static_cast<uint32_t>(copy.size())).verifySignature(flags), expected);
            for (size_t chunk : CHUNKINGS) {
                SCOPED_TRACE(chunk);
                std::string streamed;
                EXPECT_EQ(streamOnce(img, flags | FLAG_REPORT, chunk, &streamed), expected);
                // The header report and the partition lines come first.
                ASSERT_GE(streamed.size(), c.report.size());
                // When c.report is empty, the pass ended before the signature lines, and only the
                // size check constrains the streamed text.
                EXPECT_EQ(streamed.substr(streamed.size() - c.report.size()), c.report);
            }
        }
    }
}

// Items that end the pass at once: an oversize one at its first byte, a key
// certificate that does not read or holds no RSA key at its last.
TEST_F(SignatureTest, ItemsThatEndThePass)
{
    // Text before the PEM block is skipped by the reader, so the key
    // certificate can be padded to any length.
    auto paddedCert = [](size_t total) {
        // Example: a total of 0x4000 gives (0x4000 minus the PEM length minus 1) 'x' bytes, one
        // newline and the PEM, which is exactly 16384 bytes. The total must exceed the PEM length.
        std::string pem = *goodCert;
        return std::string(total - pem.size() - 1, 'x') + "\n" + pem;
    };
    auto withItems = [](const std::string& cert, size_t sha512Len, bool sha1) {
        ImageBuilder b;
        b.part(0, 2, fwtest::noise(500, 3));
        b.part(PART_TYPE_SIGNATURE, SIG_SUBTYPE_KEY_CERT, bytesOf(cert));
        // The SHA-512 item has the caller's length and is filled with 0x33, so a pass that accepts
        // the image, as Signature1024 does, rests on the SHA-1 item.
        b.part(PART_TYPE_SIGNATURE, SIG_SUBTYPE_SHA512, Bytes(sha512Len, 0x33));
        if (sha1)
            b.part(PART_TYPE_SIGNATURE, SIG_SUBTYPE_SHA1, Bytes(static_cast<size_t>(EVP_PKEY_get_size(signKey->get())), 0));
        Bytes img = b.build();
        EXPECT_TRUE(fwtest::signInPlace(img, signKey->get()));
        return img;
    };
    const std::string notPem = "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n";
    enum At { NOWHERE, FIRST_BYTE, LAST_BYTE };
    // Partition 0 is data, 1 the key certificate, 2 the SHA-512 item and 3 the SHA-1 item, and
    // failingPart indexes them. A 16384-byte key certificate and a 1024-byte signature still pass,
    // and one byte more gives EINVAL.
    struct Case {
        const char* name;
        Bytes image;
        ErrorCode result;
        size_t failingPart;  // index of the partition at which the pass ends
        At at;
    } const cases[] = {
        {"KeyCert16384", withItems(paddedCert(0x4000), 256, true), 0, 0, NOWHERE},
        {"KeyCert16385", withItems(paddedCert(0x4001), 256, true), EINVAL, 1, FIRST_BYTE},
        {"Signature1024", withItems(*goodCert, 0x400, true), 0, 0, NOWHERE},  // junk SHA-512, good SHA-1
        {"Signature1025", withItems(*goodCert, 0x401, true), EINVAL, 2, FIRST_BYTE},
        {"EcKeyCert", withItems(*ecCert, 256, true), FW_ERR_CANNOT_EXTRACT_KEY, 1, LAST_BYTE},
        {"KeyCertNotPem", withItems(notPem, 256, true), FW_ERR_INVALID_CERTIFICATE, 1, LAST_BYTE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (uint32_t flags : {0u, uint32_t(FLAG_ALLOW_UNSIGNED)}) {
            SCOPED_TRACE(flags);
            EXPECT_EQ(verifyOnce(c.image, flags), c.result);
            for (size_t chunk : CHUNKINGS) {
                SCOPED_TRACE(chunk);
                size_t failedAt = 0;
                EXPECT_EQ(streamOnce(c.image, flags, chunk, nullptr, &failedAt), c.result);
                // failedAt is exact only with one-byte chunks. FIRST_BYTE expects the offset just
                // past the first byte after the partition header, and LAST_BYTE expects the
                // partition's end offset from its header.
                if (c.at != NOWHERE && chunk == 1) {
                    Bytes img = c.image;
                    const PartHdr* ph = ImageBuilder::partHeader(img, c.failingPart);
                    // This is the offset of the partition header within the image, found from its
                    // address.
                    const size_t start = static_cast<size_t>(reinterpret_cast<const uint8_t*>(ph) - img.data());
                    EXPECT_EQ(failedAt, c.at == FIRST_BYTE ? start + PART_HDR_SIZE + 1 : ph->end.value());
                }
            }
        }
    }
}

// Holds the text of every record passed to keepRecord since the last withRecords began.
std::vector<std::string> g_records;

// Keeps each record's text and ignores the first argument.
void keepRecord(uint32_t, const char* text)
{
    g_records.emplace_back(text);
}

bool recorded(const std::string& text)
{
    // This is a substring match, so a record can be checked by a fixed part such as a file path,
    // whatever else it holds.
    return std::any_of(g_records.begin(), g_records.end(),
                       [&](const std::string& r) { return r.find(text) != std::string::npos; });
}

// Runs body with every record of context 40 down to debug level kept.
void withRecords(const std::function<void()>& body)
{
    // The level is saved and restored after body, and the hook is removed first, so later tests
    // log as before.
    uint32_t level = 0;
    zr_diag_get_loglevel(DIAG_CTX_LIBFIRMWARE, &level);
    zr_diag_set_loglevel(DIAG_CTX_LIBFIRMWARE, DIAG_LOG_DBG);
    g_records.clear();
    zr_diag_register_hook(keepRecord);
    body();
    zr_diag_unregister_hook();
    zr_diag_set_loglevel(DIAG_CTX_LIBFIRMWARE, level);
}

TEST_F(SignatureTest, MissingAnchorFileCannotVerify)
{
    // Removes the anchor file that holds the test CA. The default anchor still holds the same
    // certificate, yet the key certificate can no longer be verified. SetUp puts the file back for
    // the next test.
    ASSERT_EQ(remove((ANCHOR_DIR + ANCHOR_2030).c_str()), 0);
    const Bytes img = signedImage({goodCert});
    withRecords([&] {
        std::string report;
        EXPECT_EQ(verifyOnce(img, FLAG_REPORT, &report), FW_ERR_CANNOT_VERIFY_KEY_CERT);
        EXPECT_EQ(report, SIGNED_BY +
                              "Key certified by: CN=Test CA; O=Korvane Test\nKey certificate: bad\n\n"
                              "Key certificate error: Cannot verify key certificate.\n");
    });
    EXPECT_TRUE(recorded("Error loading file " + ANCHOR_DIR + ANCHOR_2030));
    // The pass is expected to stop before any certificate is checked, so no subject record
    // appears.
    EXPECT_FALSE(recorded("Certificate subject"));
    // Allowing unsigned images turns this failure into 0, while a strict streamed pass fails the
    // same way as the one-buffer pass.
    EXPECT_EQ(verifyOnce(img, FLAG_ALLOW_UNSIGNED), 0);
    EXPECT_EQ(streamOnce(img, 0, 0), FW_ERR_CANNOT_VERIFY_KEY_CERT);
}

TEST_F(SignatureTest, VerifyCallbackLogsChainAndErrors)
{
    // A key certificate from the foreign CA logs its own subject, then the error for its missing
    // issuer at depth 0 and the failure.
    withRecords([] { EXPECT_EQ(verifyOnce(signedImage({foreignCert}), 0), FW_ERR_UNTRUSTED_KEY_CERT); });
    EXPECT_TRUE(recorded("Certificate subject: O = Korvane Test, CN = Firmware Signer"));
    EXPECT_TRUE(recorded("Certificate verification error 20 at depth 0: unable to get local issuer certificate"));
    EXPECT_TRUE(recorded("Certificate verification failed"));

    // With the good certificate the chain reaches the test CA, whose subject is logged, and no
    // error record appears.
    withRecords([] { EXPECT_EQ(verifyOnce(signedImage({goodCert}), 0), 0); });
    EXPECT_TRUE(recorded("Certificate subject: O = Korvane Test, CN = Test CA"));
    EXPECT_FALSE(recorded("Certificate verification error"));
}

} // namespace
