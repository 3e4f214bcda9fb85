/*
 * Signs built images with RSA. signedData walks the partitions by their end fields, collecting the
 * header after the MD5 plus every non-signature partition. addSignatureParts appends zero-filled
 * placeholders before build, and signInPlace then fills those whose length matches the key. The
 * required order is addSignatureParts, build, signInPlace. Because signature partitions are
 * outside the signed data, filling them leaves the message unchanged.
 */
#include "tests/tools/image_signer.h"

#include <algorithm>
#include <memory>

namespace fwtest {

using firmware::PartHdr;

Bytes signedData(const Bytes& img)
{
    if (img.size() < firmware::IMAGE_HDR_SIZE)
        return Bytes();
    // The image MD5 bytes are left out, since sealing rewrites them after signing.
    Bytes data(img.begin() + firmware::IMAGE_MD5_OFFSET, img.begin() + firmware::IMAGE_HDR_SIZE);
    for (size_t off = firmware::IMAGE_HDR_SIZE; off + firmware::PART_HDR_SIZE <= img.size();) {
        const PartHdr* ph = reinterpret_cast<const PartHdr*>(img.data() + off);
        // The end is clamped to the image size. An end at or before the current offset stops the
        // walk, so it never loops or runs backwards.
        const size_t end = std::min<size_t>(ph->end.value(), img.size());
        if (end <= off)
            break;
        if (ph->type.value() != firmware::PART_TYPE_SIGNATURE)
            data.insert(data.end(), img.begin() + static_cast<long>(off), img.begin() + static_cast<long>(end));
        off = end;
    }
    return data;
}

Bytes signatureOf(EVP_PKEY* key, bool sha1, const Bytes& data)
{
    // The context is freed on every return path.
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    size_t len = 0;
    Bytes sig;
    // The first DigestSign, given a null buffer, reports the maximum length. The second call makes
    // the signature and sets its actual length.
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, sha1 ? EVP_sha1() : EVP_sha512(), nullptr, key) != 1 ||
        EVP_DigestSign(ctx.get(), nullptr, &len, data.data(), data.size()) != 1)
        return sig;
    sig.resize(len);
    if (EVP_DigestSign(ctx.get(), sig.data(), &len, data.data(), data.size()) != 1)
        return Bytes();
    sig.resize(len);
    return sig;
}

void addSignatureParts(ImageBuilder& b, const std::string& keyCertPem, size_t sigLen, bool sha512, bool sha1)
{
    if (!keyCertPem.empty())
        b.part(firmware::PART_TYPE_SIGNATURE, firmware::SIG_SUBTYPE_KEY_CERT, Bytes(keyCertPem.begin(), keyCertPem.end()));
    if (sha512)
        b.part(firmware::PART_TYPE_SIGNATURE, firmware::SIG_SUBTYPE_SHA512, Bytes(sigLen, 0));
    if (sha1)
        b.part(firmware::PART_TYPE_SIGNATURE, firmware::SIG_SUBTYPE_SHA1, Bytes(sigLen, 0));
}

bool signInPlace(Bytes& img, EVP_PKEY* key, bool corruptSha1, bool corruptSha512)
{
    if (img.size() < firmware::IMAGE_HDR_SIZE)
        return false;
    const Bytes message = signedData(img);
    // The RSA key size in bytes is the signature length, for example 256 for a 2048-bit key.
    const size_t sigLen = static_cast<size_t>(EVP_PKEY_get_size(key));
    for (size_t off = firmware::IMAGE_HDR_SIZE; off + firmware::PART_HDR_SIZE <= img.size();) {
        PartHdr* ph = reinterpret_cast<PartHdr*>(img.data() + off);
        const size_t end = std::min<size_t>(ph->end.value(), img.size());
        // Stricter than signedData: the partition must hold at least a whole header.
        if (end < off + firmware::PART_HDR_SIZE)
            break;
        const size_t len = end - off - firmware::PART_HDR_SIZE;
        const uint32_t subtype = ph->subtype.value();
        if (ph->type.value() == firmware::PART_TYPE_SIGNATURE && len == sigLen &&
            (subtype == firmware::SIG_SUBTYPE_SHA1 || subtype == firmware::SIG_SUBTYPE_SHA512)) {
            const bool sha1 = subtype == firmware::SIG_SUBTYPE_SHA1;
            Bytes sig = signatureOf(key, sha1, message);
            // Returns with earlier items already written and the image unsealed.
            if (sig.size() != sigLen)
                return false;
            if (sha1 ? corruptSha1 : corruptSha512)
                sig[0] ^= 1;
            std::copy(sig.begin(), sig.end(), img.begin() + static_cast<long>(off + firmware::PART_HDR_SIZE));
            const Bytes md5 = md5Of(sig.data(), sig.size());
            // The partition MD5 is refreshed after any corruption, so only the signature check
            // fails.
            std::copy(md5.begin(), md5.end(), ph->md5);
        }
        off = end;
    }
    // Sealed after every item, since the image MD5 covers the signatures and partition MD5s.
    ImageBuilder::seal(img);
    return true;
}

} // namespace fwtest
