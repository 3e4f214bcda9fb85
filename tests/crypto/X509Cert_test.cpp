// Certificates and names: self-signing a request, the getters, PEM round
// trips, the text dump and name printing.
#include "crypto/X509Cert.h"

#include <gtest/gtest.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "crypto/MemBio.h"
#include "crypto/PKey.h"
#include "crypto/X509CertSignRequest.h"
#include "crypto/X509Name.h"
#include "crypto/X509Store.h"
#include "tests/crypto/TestKeys.h"
#include "tests/crypto/X509TestCerts.h"

namespace zr {
namespace crypto {
namespace {

// 16 upper-case hexadecimal digits with the top bit set.
bool isTopBitSerial(const std::string& text)
{
    // The serial is checked only by its shape: exactly 16 characters, all upper-case hex digits,
    // with a first digit of 8 or above so the top bit of the first byte is set; "9A..." passes,
    // while "7F..." fails on its first digit.
    return text.size() == 16 && text.find_first_not_of("0123456789ABCDEF") == std::string::npos &&
           std::string("89ABCDEF").find(text[0]) != std::string::npos;
}

// "Mon DD HH:MM:SS YYYY GMT", the day padded with a blank.
bool isGmtDate(const std::string& text)
{
    // In the template, '0' takes a digit, 'A' an upper-case letter and 'a' a lower-case letter,
    // and any other character must match exactly.
    const std::string shape = "Aaa 00 00:00:00 0000 GMT";
    // The length check comes first, so text[i] in the loop below always stays in range.
    if (text.size() != shape.size())
        return false;
    for (size_t i = 0; i < shape.size(); ++i) {
        const char c = text[i];
        // Index 4 is the first digit of the day, so only there may a blank stand in for a digit; a
        // day of 5 shows as a blank followed by 5.
        const bool fits = shape[i] == '0'   ? (isdigit(static_cast<unsigned char>(c)) || (i == 4 && c == ' '))
                          : shape[i] == 'A' ? isupper(static_cast<unsigned char>(c)) != 0
                          : shape[i] == 'a' ? islower(static_cast<unsigned char>(c)) != 0
                                            : c == shape[i];
        if (!fits)
            return false;
    }
    return true;
}

// One 2048-bit RSA key is made once for the whole suite and shared by every test, instead of being
// made again for each test.
class X509CertTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { key = new PKey(test::makeRsaKey(2048)); }
    static void TearDownTestSuite()
    {
        // The key is deleted and the pointer reset, so nothing holds a dangling pointer once the
        // suite ends.
        delete key;
        key = nullptr;
    }

    // A signed request for key: O=Korvane, CN=<cn>, a CA with two DNS names.
    static void fillRequest(X509CertSignRequest& req, const std::string& cn)
    {
        // An ASSERT_TRUE failure in this helper returns only from the helper, not from the calling
        // test.
        X509Name name;
        ASSERT_TRUE(name.addEntry(NID_organizationName, "Korvane"));
        ASSERT_TRUE(name.addEntry(NID_commonName, cn));
        ASSERT_TRUE(req.setSubject(name));
        ASSERT_TRUE(req.setPublicKey(*key));
        ASSERT_TRUE(req.addBasicConstraints("critical,CA:TRUE"));
        ASSERT_TRUE(req.addKeyUsageExt("critical,keyCertSign,digitalSignature"));
        // The email entry sits among the alternative names, yet the test below expects dnsNames to
        // return only the two DNS entries, in their order.
        ASSERT_TRUE(req.addSubjectAltName("email:ops@example.com,DNS:unit.example,DNS:second.example"));
        // Signing comes last, after the subject, the key and every extension have been set on the
        // request.
        ASSERT_TRUE(req.sign(*key));
    }

    static PKey* key;
};

PKey* X509CertTest::key = nullptr;

TEST_F(X509CertTest, SelfSignMakesAVerifiableCaFromTheRequest)
{
    X509CertSignRequest req;
    fillRequest(req, "Signer");
    X509Cert cert;
    // These identifier extensions are set on the certificate before selfSign; with the three
    // copied from the request, the loop below expects five extensions in all.
    cert.addSubjectKeyIdentifier("hash");
    cert.addAuthorityKeyIdentifier("keyid:always");
    cert.addAuthorityKeyIdentifier("");  // skipped
    // The 30 is a validity in days: the checks below place notAfter between 29 and 31 days from
    // now.
    ASSERT_TRUE(cert.selfSign(req, 30, *key));

    EXPECT_EQ(X509_get_version(cert.get()), X509_VERSION_3);
    EXPECT_EQ(cert.subjectName().toString(XN_FLAG_ONELINE), "O = Korvane, CN = Signer");
    EXPECT_EQ(cert.issuer().toString(XN_FLAG_ONELINE), "O = Korvane, CN = Signer");
    EXPECT_EQ(cert.subjectName().text(NID_commonName), "Signer");
    EXPECT_EQ(cert.subjectPKey().bits(), 2048);
    EXPECT_TRUE(isTopBitSerial(cert.serialNumber())) << cert.serialNumber();
    EXPECT_TRUE(isGmtDate(cert.notBeforeTime())) << cert.notBeforeTime();
    EXPECT_TRUE(isGmtDate(cert.notAfterTime())) << cert.notAfterTime();
    // 86400 is the number of seconds in a day; the one-day margin on each side allows for clock
    // movement during the test.
    time_t in29Days = time(nullptr) + 29 * 86400;
    time_t in31Days = time(nullptr) + 31 * 86400;
    // X509_cmp_time returns 1 when notAfter is later than the given time and -1 when it is
    // earlier.
    EXPECT_EQ(X509_cmp_time(X509_get0_notAfter(cert.get()), &in29Days), 1);
    EXPECT_EQ(X509_cmp_time(X509_get0_notAfter(cert.get()), &in31Days), -1);
    EXPECT_EQ(cert.subjectAltName().dnsNames(), (std::vector<std::string>{"unit.example", "second.example"}));
    for (int nid : {NID_basic_constraints, NID_key_usage, NID_subject_alt_name, NID_subject_key_identifier,
                    NID_authority_key_identifier})
        EXPECT_GE(X509_get_ext_by_NID(cert.get(), nid, -1), 0) << OBJ_nid2sn(nid);

    // Its own trust anchor: the certificate verifies against itself.
    const std::string path = ::testing::TempDir() + "x509cert_" + std::to_string(getpid()) + ".pem";
    // The file name includes the process id, so test runs in parallel do not overwrite each
    // other's file.
    ASSERT_TRUE(cert.writeToFile(path));
    X509Store store;
    ASSERT_EQ(store.addCertificateFile(path), 0);
    // The self-signed CA is both the trust anchor and the certificate under test, so it verifies
    // with no callback and the result is 0.
    EXPECT_EQ(store.verifyCert(cert, nullptr), 0);
    remove(path.c_str());
}

TEST_F(X509CertTest, SelfSignRefusesAnExtensionValueOpenSslRejects)
{
    X509CertSignRequest req;
    fillRequest(req, "Signer");
    X509Cert cert;
    // The value is not a form that OpenSSL accepts for subjectKeyIdentifier, so selfSign returns
    // false.
    cert.addSubjectKeyIdentifier("no such value");
    EXPECT_FALSE(cert.selfSign(req, 30, *key));
}

TEST_F(X509CertTest, PemRoundTripAndTextDump)
{
    X509CertSignRequest req;
    fillRequest(req, "Signer");
    X509Cert cert;
    ASSERT_TRUE(cert.selfSign(req, 1, *key));

    MemBio pem;
    // One MemBio is written and then read back, so the read starts at the beginning of the PEM
    // text that was just written.
    ASSERT_TRUE(cert.writeToBio(pem));
    X509Cert back;
    ASSERT_TRUE(back.readFromBio(pem));
    // X509_cmp returns 0 only when both certificates compare equal.
    EXPECT_EQ(X509_cmp(cert.get(), back.get()), 0);

    MemBio text;
    ASSERT_TRUE(cert.printAsText(text));
    const std::string dump = text.contents();
    // rfind with a start of 0 tests whether the dump begins with the given prefix.
    EXPECT_EQ(dump.rfind("Certificate:\n", 0), 0u);
    EXPECT_NE(dump.find("Subject: O = Korvane, CN = Signer\n"), std::string::npos);

    // Two fingerprint blocks close the dump: SHA1, then SHA256.
    std::string expected;
    for (const EVP_MD* md : {EVP_sha1(), EVP_sha256()}) {
        unsigned char fp[EVP_MAX_MD_SIZE];
        unsigned int len = 0;
        ASSERT_TRUE(X509_digest(cert.get(), md, fp, &len));
        // The label comes from comparing the digest name with "SHA1"; any other name is labelled
        // SHA256.
        expected += std::string(EVP_MD_get0_name(md) == std::string("SHA1") ? "SHA1" : "SHA256") +
                    " Fingerprint:\n    ";
        for (unsigned int i = 0; i < len; ++i) {
            char hex[4];
            // The buffer holds two hex digits, a separator and the terminator; the last byte ends
            // with a newline and every other byte with a colon, so a 20-byte SHA1 gives 20 pairs
            // and 19 colons.
            snprintf(hex, sizeof(hex), "%02x%c", fp[i], i + 1 == len ? '\n' : ':');
            expected += hex;
        }
    }
    // This check keeps the start of substr in range and ensures a character exists before the
    // expected blocks.
    ASSERT_GT(dump.size(), expected.size() + 1);
    // The blocks must close the dump exactly, preceded by a newline.
    EXPECT_EQ(dump.substr(dump.size() - expected.size() - 1), "\n" + expected);
}

TEST_F(X509CertTest, ReadFailsOnTextWithoutCertificate)
{
    // The PEM armour is present but the body is not base64, so parsing fails.
    MemBio junk("-----BEGIN CERTIFICATE-----\nnot base64\n-----END CERTIFICATE-----\n");
    X509Cert cert;
    EXPECT_FALSE(cert.readFromBio(junk));
    // After a failed read, the getters return empty values: 0 bits and no DNS names.
    EXPECT_EQ(cert.subjectPKey().bits(), 0);
    EXPECT_TRUE(cert.subjectAltName().dnsNames().empty());
}

TEST_F(X509CertTest, CertificateWithoutSubjectAltNameHasNoDnsNames)
{
    // Issued by OpenSSL directly, with extensions but no subjectAltName; its
    // issuerAltName holds a DNS name of the same form.
    test::CertSpec spec;
    spec.cn = "Plain";
    spec.basicConstraints = "critical,CA:FALSE";
    spec.issuerAltName = "DNS:issuer.example";
    // A null issuer makes the certificate self-signed with the suite key.
    X509* issued = test::issueCert(spec, key->get(), nullptr, key->get());
    ASSERT_NE(issued, nullptr);
    // The MemBio keeps its own copy of the PEM text, so the OpenSSL certificate can be freed
    // straight away.
    MemBio pem(test::toPem(issued));
    X509_free(issued);
    X509Cert cert;
    ASSERT_TRUE(cert.readFromBio(pem));
    // These two checks confirm the setup: there is no subjectAltName, but there is an
    // issuerAltName.
    ASSERT_LT(X509_get_ext_by_NID(cert.get(), NID_subject_alt_name, -1), 0);
    ASSERT_GE(X509_get_ext_by_NID(cert.get(), NID_issuer_alt_name, -1), 0);

    // dnsNames reads only subjectAltName, so the DNS name in issuerAltName is ignored.
    EXPECT_TRUE(cert.subjectAltName().dnsNames().empty());
}

TEST_F(X509CertTest, BorrowedCertificateOutlivesItsHolder)
{
    X509CertSignRequest req;
    fillRequest(req, "Borrowed");
    X509Cert owner;
    ASSERT_TRUE(owner.selfSign(req, 1, *key));
    {
        // The view is built from the owner's raw pointer, and the check at the end shows that
        // destroying the view leaves the owner usable.
        X509Cert view(owner.get());
        EXPECT_EQ(view.subjectName().text(NID_commonName), "Borrowed");
        MemBio pem(std::string("garbage"));
        // A failed read through the view does not damage the certificate held by the owner.
        EXPECT_FALSE(view.readFromBio(pem));
    }
    EXPECT_EQ(owner.subjectName().text(NID_commonName), "Borrowed");
}

TEST(X509Name, EntriesTextAndPrinting)
{
    X509Name name;
    // A name with no entries prints as an empty string.
    EXPECT_EQ(name.toString(XN_FLAG_ONELINE), "");
    // An empty value is accepted, but the entry count shows that nothing was added.
    EXPECT_TRUE(name.addEntry(NID_commonName, ""));
    EXPECT_EQ(X509_NAME_entry_count(name.get()), 0);
    ASSERT_TRUE(name.addEntry(NID_countryName, "DE"));
    ASSERT_TRUE(name.addEntry(NID_organizationName, "Korvane"));
    ASSERT_TRUE(name.addEntry(NID_commonName, "Firmware Signing 2030"));
    EXPECT_EQ(name.text(NID_organizationName), "Korvane");
    // A NID that is not in the name yields an empty string.
    EXPECT_EQ(name.text(NID_localityName), "");

    struct Case {
        unsigned long flags;
        const char* text;
    } const cases[] = {
        {0x130000, "CN=Firmware Signing 2030; O=Korvane; C=DE"},
        {0x82031B, "C = DE, O = Korvane, CN = Firmware Signing 2030"},
        {XN_FLAG_ONELINE, "C = DE, O = Korvane, CN = Firmware Signing 2030"},
    };
    // Each flag value must print the name exactly as listed, and the flags are shown in hex when a
    // case fails.
    for (const Case& c : cases)
        EXPECT_EQ(name.toString(c.flags), c.text) << std::hex << c.flags;
}

} // namespace
} // namespace crypto
} // namespace zr
