// Holder of one X.509 certificate: PEM reading and writing, a text dump with
// SHA1 and SHA256 fingerprints, the getters, and self-signing a request.
#pragma once

#include <openssl/types.h>

#include <string>
#include <vector>

#include "crypto/PKey.h"
#include "crypto/X509Name.h"
#include "crypto/X509SubjectAltName.h"

namespace zr {
namespace crypto {

class Bio;
class X509CertSignRequest;

class X509Cert {
public:
    // An extension queued for selfSign, in OpenSSL's configuration syntax.
    struct PendingExtension {
        int nid;
        std::string value;
    };

    // Owns a new empty certificate.
    X509Cert();
    // Wraps cert without owning it.
    explicit X509Cert(X509* cert);
    X509Cert(const X509Cert&) = delete;
    X509Cert& operator=(const X509Cert&) = delete;
    ~X509Cert();

    bool readFromBio(Bio& bio);
    bool writeToBio(Bio& bio) const;
    bool writeToFile(const std::string& path) const;
    // The whole certificate as text, then its SHA1 and SHA256 fingerprints.
    bool printAsText(Bio& bio) const;

    // Queued for selfSign; a subject key identifier must come before an
    // authority key identifier that refers to it.
    void addSubjectKeyIdentifier(const std::string& value);
    void addAuthorityKeyIdentifier(const std::string& value);
    // Makes this a version 3 certificate of the request's subject and key,
    // issued by that subject, valid from now for days, with the request's
    // and the queued extensions, signed by key with SHA-256.
    bool selfSign(const X509CertSignRequest& request, long days, const PKey& key);

    X509Name subjectName() const;
    X509Name issuer() const;
    // The public key; an empty key when there is none.
    PKey subjectPKey() const;
    // Upper-case hexadecimal digits.
    std::string serialNumber() const;
    // "Mon DD HH:MM:SS YYYY GMT".
    std::string notBeforeTime() const;
    std::string notAfterTime() const;
    X509SubjectAltName subjectAltName() const;

    X509* get() const { return cert; }

private:
    static std::string integerToString(const ASN1_INTEGER* value);
    static std::string timeToString(const ASN1_TIME* value);

    std::vector<PendingExtension> pendingExtensions;
    X509* cert;
    bool owned;
};

} // namespace crypto
} // namespace zr
