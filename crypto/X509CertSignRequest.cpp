/*
 * Wraps one X509_REQ, made as a version 1 request, together with an extension list that
 * addExtension fills. sign then writes that list into the request as its extension request
 * attribute. The expected order is: set subject and key, queue extensions and the challenge
 * password, then sign. readFromBio replaces the request and reloads the list from the extensions
 * the request carries. subjectName and subjectPKey return a duplicate or a new reference that the
 * caller's holder owns.
 */
#include "crypto/X509CertSignRequest.h"

#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <climits>

#include "base/zr_assert.h"
#include "crypto/Bio.h"
#include "crypto/FileBio.h"
#include "crypto/X509Extension.h"

namespace zr {
namespace crypto {

X509CertSignRequest::X509CertSignRequest() : req(X509_REQ_new())
{
    // Value 0 is PKCS#10 version 1; a failure here trips the assertion.
    const bool r = req != nullptr && X509_REQ_set_version(req, 0) != 0;
    ZR_ASSERT(r);
}

X509CertSignRequest::~X509CertSignRequest()
{
    if (req != nullptr)
        X509_REQ_free(req);
    req = nullptr;
    // The list frees its own extensions; after sign the request holds them in encoded form.
    extensions.destroy();
}

bool X509CertSignRequest::setSubject(const X509Name& name)
{
    return req != nullptr && name.get() != nullptr && X509_REQ_set_subject_name(req, name.get()) != 0;
}

bool X509CertSignRequest::setPublicKey(const PKey& key)
{
    return req != nullptr && key.get() != nullptr && X509_REQ_set_pubkey(req, key.get()) != 0;
}

bool X509CertSignRequest::addExtension(int nid, const std::string& value)
{
    // A value OpenSSL rejects gives an invalid extension, which push refuses, so false means the
    // value was not accepted or the list could not grow.
    X509Extension extension(nid, value);
    return extensions.push(extension);
}

bool X509CertSignRequest::addKeyUsageExt(const std::string& value)
{
    return addExtension(NID_key_usage, value);
}

bool X509CertSignRequest::addSubjectAltName(const std::string& value)
{
    return addExtension(NID_subject_alt_name, value);
}

bool X509CertSignRequest::addBasicConstraints(const std::string& value)
{
    return addExtension(NID_basic_constraints, value);
}

bool X509CertSignRequest::setChallengePassword(const std::string& password)
{
    // An empty password means no challenge password attribute.
    if (password.empty())
        return true;
    if (req == nullptr || password.size() > static_cast<size_t>(INT_MAX))
        return false;
    // Every call adds a new attribute; the length goes in as an int, hence the INT_MAX bound.
    return X509_REQ_add1_attr_by_NID(req, NID_pkcs9_challengePassword, MBSTRING_ASC,
                                     reinterpret_cast<const unsigned char*>(password.data()),
                                     static_cast<int>(password.size())) != 0;
}

bool X509CertSignRequest::sign(const PKey& key)
{
    // Without a list there is nothing to put in, and the request stays unsigned.
    if (req == nullptr || extensions.get() == nullptr)
        return false;
    // OpenSSL refuses a second extension request attribute: a request signed
    // again carries the extensions collected up to now in place of the old ones.
    for (int i = X509_REQ_get_attr_by_NID(req, NID_ext_req, -1); i >= 0;
         i = X509_REQ_get_attr_by_NID(req, NID_ext_req, -1))
        X509_ATTRIBUTE_free(X509_REQ_delete_attr(req, i));
    // The extensions go in before signing so that the signature covers them.
    if (X509_REQ_add_extensions(req, extensions.get()) == 0)
        return false;
    // For the request to verify, key must be the private half of the key set through setPublicKey.
    return X509_REQ_sign(req, key.get(), EVP_sha256()) != 0;
}

bool X509CertSignRequest::readFromBio(Bio& bio)
{
    // Success also needs the decoded request to be the one now stored in req.
    X509_REQ* read = PEM_read_bio_X509_REQ(bio.get(), &req, nullptr, nullptr);
    if (read == nullptr || read != req)
        return false;
    // The move assignment frees the old list; the new one owns the stack returned by
    // X509_REQ_get_extensions, so a later sign writes back what was read plus anything added
    // since.
    extensions = X509ExtensionStack(X509_REQ_get_extensions(req));
    return true;
}

bool X509CertSignRequest::writeToFile(const std::string& path)
{
    FileBio file(path);
    // The file is opened before the request is checked; a null request still returns false.
    if (req == nullptr || !file.openForWriteOnly())
        return false;
    return PEM_write_bio_X509_REQ(file.get(), req) != 0;
}

X509Name X509CertSignRequest::subjectName() const
{
    X509_NAME* name = req != nullptr ? X509_REQ_get_subject_name(req) : nullptr;
    return X509Name(name != nullptr ? X509_NAME_dup(name) : nullptr);
}

PKey X509CertSignRequest::subjectPKey() const
{
    // A new reference for PKey to own; without a request, an empty key.
    return PKey(req != nullptr ? X509_REQ_get_pubkey(req) : nullptr);
}

} // namespace crypto
} // namespace zr
