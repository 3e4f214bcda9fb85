// Certificates made on the fly for the certificate and signed-image tests: a
// test CA and the certificates it issues, built with OpenSSL directly so that
// the code under test does not check itself.
#pragma once

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <string>
#include <utility>

namespace zr {
namespace crypto {
namespace test {

struct CertSpec {
    std::string cn;
    long fromDays = -1;          // notBefore relative to now
    long toDays = 365;           // notAfter relative to now
    const char* basicConstraints = nullptr;  // e.g. "critical,CA:TRUE"; null: none
    const char* keyUsage = nullptr;          // e.g. "critical,keyCertSign,cRLSign"; null: none
    const char* issuerAltName = nullptr;     // e.g. "DNS:ca.example"; null: none
};

// A certificate for subjectKey, issued by issuer with issuerKey; self-signed
// when issuer is null. Owned by the caller; null on failure.
inline X509* issueCert(const CertSpec& spec, EVP_PKEY* subjectKey, X509* issuer, EVP_PKEY* issuerKey)
{
    static long serial = 1;
    X509* cert = X509_new();
    X509_NAME* name = X509_NAME_new();
    bool ok = cert != nullptr && name != nullptr && X509_set_version(cert, X509_VERSION_3) &&
              ASN1_INTEGER_set(X509_get_serialNumber(cert), serial++) &&
              X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                                         reinterpret_cast<const unsigned char*>("Korvane Test"), -1, -1, 0) &&
              X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                         reinterpret_cast<const unsigned char*>(spec.cn.c_str()), -1, -1, 0) &&
              X509_set_subject_name(cert, name) &&
              X509_set_issuer_name(cert, issuer != nullptr ? X509_get_subject_name(issuer) : name) &&
              X509_time_adj_ex(X509_getm_notBefore(cert), static_cast<int>(spec.fromDays), 0, nullptr) &&
              X509_time_adj_ex(X509_getm_notAfter(cert), static_cast<int>(spec.toDays), 0, nullptr) &&
              X509_set_pubkey(cert, subjectKey);
    X509_NAME_free(name);

    X509V3_CTX ctx;
    X509V3_set_ctx(&ctx, issuer != nullptr ? issuer : cert, cert, nullptr, nullptr, 0);
    const std::pair<int, const char*> exts[] = {
        {NID_basic_constraints, spec.basicConstraints},
        {NID_key_usage, spec.keyUsage},
        {NID_subject_key_identifier, "hash"},
        {NID_issuer_alt_name, spec.issuerAltName},
    };
    for (const auto& e : exts) {
        if (!ok || e.second == nullptr)
            continue;
        X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, e.first, e.second);
        ok = ext != nullptr && X509_add_ext(cert, ext, -1);
        X509_EXTENSION_free(ext);
    }
    ok = ok && X509_sign(cert, issuerKey, EVP_sha256()) != 0;
    if (!ok) {
        X509_free(cert);
        return nullptr;
    }
    return cert;
}

inline std::string toPem(X509* cert)
{
    std::string out;
    BIO* bio = BIO_new(BIO_s_mem());
    if (bio != nullptr && cert != nullptr && PEM_write_bio_X509(bio, cert)) {
        char* data = nullptr;
        long n = BIO_get_mem_data(bio, &data);
        if (n > 0)
            out.assign(data, static_cast<size_t>(n));
    }
    BIO_free(bio);
    return out;
}

} // namespace test
} // namespace crypto
} // namespace zr
