/*
 * Owns one EVP_PKEY, freed by destroy. Every constructor either adopts a key or makes an empty
 * one, and a move hands the pointer over and leaves the source null. Reading decodes a PEM private
 * key from a Bio, getting the pass phrase through passphraseCallback with the password string as
 * userdata. Writing encodes PKCS#8, encrypted only when a password is given. The file variants
 * open a FileBio and pass it to the Bio variants.
 */
#include "crypto/PKey.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "crypto/Bio.h"
#include "crypto/FileBio.h"

namespace zr {
namespace crypto {

// With null, EVP_PKEY_new supplies an empty key, so pkey is non-null unless that allocation fails.
PKey::PKey(EVP_PKEY* key) : pkey(key != nullptr ? key : EVP_PKEY_new()) {}

PKey::PKey(PKey&& other) noexcept : pkey(other.pkey)
{
    other.pkey = nullptr;
}

PKey& PKey::operator=(PKey&& other) noexcept
{
    if (this != &other) {
        // The held key is freed before taking the other's, so nothing leaks; the self check keeps
        // a self-move from freeing the key it would then take.
        destroy();
        pkey = other.pkey;
        other.pkey = nullptr;
    }
    return *this;
}

PKey::~PKey()
{
    destroy();
}

void PKey::destroy()
{
    EVP_PKEY_free(pkey);
    // Cleared so that a later destroy or the destructor cannot free the same key twice.
    pkey = nullptr;
}

int PKey::passphraseCallback(char* buffer, int size, int /*rwflag*/, void* userdata)
{
    const std::string* password = static_cast<const std::string*>(userdata);
    if (password == nullptr || buffer == nullptr)
        return 0;
    // At most size bytes are copied, with no terminator, and a negative size counts as 0. Example:
    // size 1024 and an 8-byte password copy 8 bytes and return 8.
    size_t n = std::min(static_cast<size_t>(std::max(size, 0)), password->size());
    memcpy(buffer, password->data(), n);
    return static_cast<int>(n);
}

bool PKey::readPrivateKey(Bio& bio, const std::string& password)
{
    // OpenSSL frees the key passed in and stores the one it read in its place.
    EVP_PKEY* read = PEM_read_bio_PrivateKey(bio.get(), &pkey, passphraseCallback,
                                             const_cast<std::string*>(&password));
    // Success also needs the decoded key to be the one now stored in pkey.
    return read != nullptr && read == pkey;
}

bool PKey::readPrivateKeyFile(const std::string& path, const std::string& password)
{
    FileBio file(path);
    if (!file.openForRead())
        return false;
    return readPrivateKey(file, password);
}

bool PKey::setRsa(RSA* rsa)
{
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    return EVP_PKEY_set1_RSA(pkey, rsa) != 0;
#pragma GCC diagnostic pop
}

bool PKey::writePrivateKey(Bio& bio, const std::string& password) const
{
    // The length reaches OpenSSL as an int, so a longer password is refused rather than cut short.
    if (password.size() > static_cast<size_t>(INT_MAX))
        return false;
    // An empty password writes the key unencrypted; any other is used as the AES-256-CBC pass
    // phrase.
    const EVP_CIPHER* cipher = password.empty() ? nullptr : EVP_aes_256_cbc();
    return PEM_write_bio_PKCS8PrivateKey(bio.get(), pkey, cipher, password.data(),
                                         static_cast<int>(password.size()), nullptr,
                                         nullptr) != 0;
}

bool PKey::writePrivateKeyFile(const std::string& path, const std::string& password) const
{
    FileBio file(path);
    if (!file.openForWriteOnly())
        return false;
    return writePrivateKey(file, password);
}

int PKey::bits() const
{
    if (pkey == nullptr)
        return 0;
    // Both plain RSA and RSA-PSS keys count; a negative result from EVP_PKEY_get_bits becomes 0.
    int type = EVP_PKEY_get_base_id(pkey);
    if (type != EVP_PKEY_RSA && type != EVP_PKEY_RSA_PSS)
        return 0;
    return std::max(EVP_PKEY_get_bits(pkey), 0);
}

} // namespace crypto
} // namespace zr
