// Holder of one OpenSSL key (public or private), read from and written to PEM.
#pragma once

#include <openssl/types.h>

#include <string>

namespace zr {
namespace crypto {

class Bio;

class PKey {
public:
    // Adopts key; without one, holds a new empty key.
    explicit PKey(EVP_PKEY* key = nullptr);
    PKey(PKey&& other) noexcept;
    PKey& operator=(PKey&& other) noexcept;
    PKey(const PKey&) = delete;
    PKey& operator=(const PKey&) = delete;
    ~PKey();

    void destroy();

    bool readPrivateKey(Bio& bio, const std::string& password);
    bool readPrivateKeyFile(const std::string& path, const std::string& password);
    // The held key takes its own reference to rsa.
    bool setRsa(RSA* rsa);
    bool writePrivateKey(Bio& bio, const std::string& password) const;
    bool writePrivateKeyFile(const std::string& path, const std::string& password) const;
    // Modulus size of an RSA key; 0 for an empty or non-RSA key.
    int bits() const;

    EVP_PKEY* get() const { return pkey; }

    // OpenSSL pass-phrase callback; userdata is the password (a std::string).
    static int passphraseCallback(char* buffer, int size, int rwflag, void* userdata);

private:
    EVP_PKEY* pkey;
};

} // namespace crypto
} // namespace zr
