#include "crypto/Providers.h"

#include <openssl/provider.h>

#include "base/diag_api.h"

namespace zr {
namespace crypto {

namespace {

// The two providers, held until the process ends; OpenSSL's own clean-up at
// exit does not release providers that were loaded by name.
class LoadedProviders {
public:
    LoadedProviders() : legacy(load("legacy")), dflt(load("default")) {}
    ~LoadedProviders()
    {
        if (dflt != nullptr)
            OSSL_PROVIDER_unload(dflt);
        if (legacy != nullptr)
            OSSL_PROVIDER_unload(legacy);
    }
    LoadedProviders(const LoadedProviders&) = delete;
    LoadedProviders& operator=(const LoadedProviders&) = delete;

    bool ok() const { return legacy != nullptr && dflt != nullptr; }

private:
    static OSSL_PROVIDER* load(const char* name)
    {
        OSSL_PROVIDER* provider = OSSL_PROVIDER_load(nullptr, name);
        if (provider == nullptr)
            ZR_DIAG_LOG(DIAG_CTX_LIBZR_CRYPTO, DIAG_LOG_ERR, 0, 0, "OSSL_PROVIDER_load(%s) failed.",
                        name);
        return provider;
    }

    OSSL_PROVIDER* legacy;
    OSSL_PROVIDER* dflt;
};

} // namespace

bool loadProviders()
{
    static const LoadedProviders providers;
    return providers.ok();
}

} // namespace crypto
} // namespace zr
