/*
 * Wraps one X509, owned when default-constructed and borrowed when given a pointer; only an owned
 * certificate is freed or replaced by PEM reading. selfSign builds the certificate from a signing
 * request in a fixed order: version, random serial, issuer, validity, subject, public key, the
 * request's extensions, the queued key identifier extensions, and last a SHA-256 signature. Key
 * identifiers are only queued by the add methods and are built inside selfSign, once the
 * certificate has its key. The getters return duplicates or new references that the returned
 * holders own. Serial and times are formatted through a memory Bio.
 */
#include "crypto/X509Cert.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <climits>

#include "crypto/BigNum.h"
#include "crypto/Bio.h"
#include "crypto/FileBio.h"
#include "crypto/MemBio.h"
#include "crypto/X509CertSignRequest.h"
#include "crypto/X509Extension.h"

namespace zr {
namespace crypto {

namespace {

// One-line name format, used for the subject and issuer lines of the text dump.
constexpr unsigned long PRINT_NAME_FLAGS = XN_FLAG_ONELINE;
// Serial numbers come from 64 random bits.
constexpr int SERIAL_NUMBER_BITS = 64;

} // namespace

X509Cert::X509Cert() : cert(X509_new()), owned(true) {}

// Borrowed: the destructor leaves it alone and readFromBio refuses to replace it.
X509Cert::X509Cert(X509* cert) : cert(cert), owned(false) {}

X509Cert::~X509Cert()
{
    if (owned && cert != nullptr)
        X509_free(cert);
    cert = nullptr;
}

bool X509Cert::readFromBio(Bio& bio)
{
    // OpenSSL frees the object it was given when decoding fails; a borrowed
    // certificate must not be handed to it.
    if (!owned)
        return false;
    X509* read = PEM_read_bio_X509(bio.get(), &cert, nullptr, nullptr);
    return read != nullptr && read == cert;
}

bool X509Cert::writeToBio(Bio& bio) const
{
    return cert != nullptr && PEM_write_bio_X509(bio.get(), cert) != 0;
}

bool X509Cert::writeToFile(const std::string& path) const
{
    FileBio file(path);
    if (!file.openForWriteOnly())
        return false;
    return writeToBio(file);
}

bool X509Cert::printAsText(Bio& bio) const
{
    if (cert == nullptr || bio.get() == nullptr)
        return false;
    // A certificate flag of 0 prints every field; PRINT_NAME_FLAGS only shapes how names look.
    if (X509_print_ex(bio.get(), cert, PRINT_NAME_FLAGS, 0) == 0)
        return false;
    BIO_printf(bio.get(), "\n");

    const EVP_MD* digests[] = {EVP_sha1(), EVP_sha256()};
    for (const EVP_MD* md : digests) {
        unsigned char fingerprint[EVP_MAX_MD_SIZE];
        unsigned int len = 0;
        // A digest that fails is skipped rather than failing the dump, so the result is true once
        // the certificate text is written.
        if (X509_digest(cert, md, fingerprint, &len) == 0 || len == 0)
            continue;
        // The heading is the digest's short name, SHA1 or SHA256.
        BIO_printf(bio.get(), "%s Fingerprint:\n    ", OBJ_nid2sn(EVP_MD_get_type(md)));
        // Each byte prints as two lower-case hex digits, followed by a colon or, after the last
        // byte, a newline: bytes 0xab 0x01 give "ab:01".
        for (unsigned int i = 0; i < len; ++i)
            BIO_printf(bio.get(), "%02x%c", fingerprint[i], i + 1 == len ? '\n' : ':');
    }
    return true;
}

void X509Cert::addSubjectKeyIdentifier(const std::string& value)
{
    // Only the NID and value are stored here; no OpenSSL object exists until selfSign.
    pendingExtensions.push_back({NID_subject_key_identifier, value});
}

void X509Cert::addAuthorityKeyIdentifier(const std::string& value)
{
    pendingExtensions.push_back({NID_authority_key_identifier, value});
}

bool X509Cert::selfSign(const X509CertSignRequest& request, long days, const PKey& key)
{
    // days is later passed as an int, so values outside that range are refused; negative days are
    // accepted.
    if (cert == nullptr || days < INT_MIN || days > INT_MAX)
        return false;
    if (X509_set_version(cert, X509_VERSION_3) == 0)
        return false;

    {
        // The block frees the BigNum once its value is in the certificate's serial.
        BigNum serial;
        if (!serial.rand(SERIAL_NUMBER_BITS, false, false) ||
            BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert)) == nullptr)
            return false;
    }

    {
        // Issuer and subject are the same name because the certificate signs itself; the copy from
        // subjectName is freed at the end of the block.
        X509Name issuerName = request.subjectName();
        if (X509_set_issuer_name(cert, issuerName.get()) == 0)
            return false;
    }
    // notBefore is now and notAfter is now plus days whole days, e.g. 365 gives one year of
    // validity.
    if (X509_gmtime_adj(X509_getm_notBefore(cert), 0) == nullptr)
        return false;
    if (X509_time_adj_ex(X509_getm_notAfter(cert), static_cast<int>(days), 0, nullptr) == nullptr)
        return false;
    {
        X509Name subject = request.subjectName();
        if (X509_set_subject_name(cert, subject.get()) == 0)
            return false;
    }
    {
        // The new reference from subjectPKey is released at block end; the certificate keeps its
        // own.
        PKey publicKey = request.subjectPKey();
        if (X509_set_pubkey(cert, publicKey.get()) == 0)
            return false;
    }

    // extensions() returns copies, so the request's list is left as it was.
    for (const X509Extension& extension : request.getExtensions().extensions()) {
        if (X509_add_ext(cert, extension.get(), -1) == 0)
            return false;
    }

    // Queued extensions follow the request's, in the order they were queued; empty values are
    // skipped.
    for (const PendingExtension& pending : pendingExtensions) {
        if (pending.value.empty())
            continue;
        X509V3_CTX ctx;
        // Issuer and subject are both this certificate, so key identifier values resolve against
        // its own public key, which is set above.
        X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
        // No configuration database, so a value cannot refer to named sections.
        X509V3_set_ctx_nodb(&ctx);
        X509Extension extension(X509V3_EXT_conf_nid(nullptr, &ctx, pending.nid, pending.value.c_str()));
        // A value OpenSSL rejects would leave the extension out of the certificate.
        if (!extension.isValid() || X509_add_ext(cert, extension.get(), -1) == 0)
            return false;
    }

    // Signed last so the signature covers every field set above; an earlier failure returns with
    // the certificate partly built and unsigned.
    return X509_sign(cert, key.get(), EVP_sha256()) != 0;
}

X509Name X509Cert::subjectName() const
{
    X509_NAME* name = cert != nullptr ? X509_get_subject_name(cert) : nullptr;
    // A duplicate, so the returned X509Name frees it without touching the certificate; without a
    // certificate the holder gets a new empty name.
    return X509Name(name != nullptr ? X509_NAME_dup(name) : nullptr);
}

X509Name X509Cert::issuer() const
{
    X509_NAME* name = cert != nullptr ? X509_get_issuer_name(cert) : nullptr;
    return X509Name(name != nullptr ? X509_NAME_dup(name) : nullptr);
}

PKey X509Cert::subjectPKey() const
{
    // X509_get_pubkey returns a new reference for PKey to own; null gives an empty key.
    return PKey(cert != nullptr ? X509_get_pubkey(cert) : nullptr);
}

std::string X509Cert::serialNumber() const
{
    return cert != nullptr ? integerToString(X509_get0_serialNumber(cert)) : std::string();
}

std::string X509Cert::notBeforeTime() const
{
    return cert != nullptr ? timeToString(X509_get0_notBefore(cert)) : std::string();
}

std::string X509Cert::notAfterTime() const
{
    return cert != nullptr ? timeToString(X509_get0_notAfter(cert)) : std::string();
}

X509SubjectAltName X509Cert::subjectAltName() const
{
    if (cert == nullptr)
        return X509SubjectAltName();
    // Only the first subjectAltName extension is decoded; when there is none, or decoding fails,
    // the holder is given null.
    const int index = X509_get_ext_by_NID(cert, NID_subject_alt_name, -1);
    X509_EXTENSION* extension = index >= 0 ? X509_get_ext(cert, index) : nullptr;
    void* names = extension != nullptr ? X509V3_EXT_d2i(extension) : nullptr;
    return X509SubjectAltName(static_cast<GENERAL_NAMES*>(names));
}

std::string X509Cert::integerToString(const ASN1_INTEGER* value)
{
    MemBio bio;
    // i2a_ASN1_INTEGER writes the value as hex into the memory Bio; a count of 0 or less returns
    // an empty string.
    if (value == nullptr || bio.get() == nullptr || i2a_ASN1_INTEGER(bio.get(), value) <= 0)
        return std::string();
    return bio.contents();
}

std::string X509Cert::timeToString(const ASN1_TIME* value)
{
    MemBio bio;
    if (value == nullptr || bio.get() == nullptr)
        return std::string();
    ASN1_TIME_print(bio.get(), value);
    return bio.contents();
}

} // namespace crypto
} // namespace zr
