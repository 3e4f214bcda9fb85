// Holder of one PKCS#10 certificate signing request: subject, public key,
// extensions and challenge password, signed with SHA-256, read and written as PEM.
#pragma once

#include <openssl/types.h>

#include <string>

#include "crypto/PKey.h"
#include "crypto/X509ExtensionStack.h"
#include "crypto/X509Name.h"

namespace zr {
namespace crypto {

class Bio;

class X509CertSignRequest {
public:
    X509CertSignRequest();
    X509CertSignRequest(const X509CertSignRequest&) = delete;
    X509CertSignRequest& operator=(const X509CertSignRequest&) = delete;
    ~X509CertSignRequest();

    bool setSubject(const X509Name& name);
    bool setPublicKey(const PKey& key);
    // Queue an extension for sign; a value OpenSSL rejects is refused.
    bool addKeyUsageExt(const std::string& value);
    bool addSubjectAltName(const std::string& value);
    bool addBasicConstraints(const std::string& value);
    // An empty password adds nothing and succeeds.
    bool setChallengePassword(const std::string& password);
    // Puts the queued extensions into the request, in place of those a
    // previous sign put there, then signs it with key.
    bool sign(const PKey& key);

    // The request read replaces the extension queue with its own extensions.
    bool readFromBio(Bio& bio);
    bool writeToFile(const std::string& path);

    X509Name subjectName() const;
    PKey subjectPKey() const;
    const X509ExtensionStack& getExtensions() const { return extensions; }

    X509_REQ* get() const { return req; }

private:
    bool addExtension(int nid, const std::string& value);

    X509ExtensionStack extensions;
    X509_REQ* req;
};

} // namespace crypto
} // namespace zr
