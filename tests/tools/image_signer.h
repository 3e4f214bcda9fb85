// Signing of built test images: the bytes a signature covers, the signature
// partitions an image carries, and RSA signatures written into their items,
// so that tests can make signed, badly signed and half-signed images with
// keys they create on the fly.
#pragma once

#include <openssl/evp.h>

#include <cstddef>
#include <string>

#include "tests/tools/image_builder.h"

namespace fwtest {

// The signed data of a well-formed image: header bytes 16 to 255, then every
// partition that is not a signature partition, header and data, in file order.
Bytes signedData(const Bytes& img);

// RSASSA-PKCS1-v1_5 signature of data by key over SHA-1 or SHA-512; empty
// when OpenSSL cannot make it.
Bytes signatureOf(EVP_PKEY* key, bool sha1, const Bytes& data);

// Appends the signature partitions: the key certificate (PEM text; none when
// empty), then SHA-512 and SHA-1 items of sigLen zero bytes each for
// signInPlace to fill.
void addSignatureParts(ImageBuilder& b, const std::string& keyCertPem, size_t sigLen, bool sha512, bool sha1);

// Signs the image by key: every SHA-1 and SHA-512 item exactly as long as the
// key's signature gets its signature (first byte flipped when asked to be
// corrupt) and its partition MD5; items of other lengths stay as they are.
// Reseals the image. False when a signature cannot be made.
bool signInPlace(Bytes& img, EVP_PKEY* key, bool corruptSha1 = false, bool corruptSha512 = false);

} // namespace fwtest
