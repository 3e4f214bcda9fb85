/*
 * Verifies certificates against an X509_STORE whose verify callback is the static
 * Context::dispatch. OpenSSL gives that callback only the X509_STORE_CTX, so each Context records
 * the pair of its store context and itself in a process-wide registry under a mutex. dispatch
 * looks the pair up and calls the VerifyCallback that was passed to verify. In verifyCert a
 * Context is made, verified and destroyed within one call, and its destructor removes the entry
 * before freeing the store context.
 */
#include "crypto/X509Store.h"

#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <cerrno>

#include "base/diag_api.h"
#include "crypto/X509Cert.h"

namespace zr {
namespace crypto {

// Declared in this order so that at exit the registry goes first and its lock last.
GlobalMutex contextRegistryMutex;
// The live contexts, searched linearly; guarded by contextRegistryMutex.
std::vector<std::pair<X509_STORE_CTX*, X509Store::Context*>> contextRegistry;

namespace {

// Holds contextRegistryMutex for one scope.
class RegistryLock {
public:
    RegistryLock() { contextRegistryMutex.mutex.lock(); }
    ~RegistryLock() { contextRegistryMutex.mutex.unlock(); }
    RegistryLock(const RegistryLock&) = delete;
    RegistryLock& operator=(const RegistryLock&) = delete;
};

} // namespace

X509Store::Context::Context(X509_STORE* store, X509* certificate) : storeCtx(X509_STORE_CTX_new())
{
    if (storeCtx == nullptr)
        return;
    // ready records whether initialisation worked; the context is registered either way, matching
    // the destructor's removal.
    ready = prepare(store, certificate);
    RegistryLock lock;
    contextRegistry.emplace_back(storeCtx, this);
}

X509Store::Context::~Context()
{
    if (storeCtx != nullptr) {
        RegistryLock lock;
        // Only the first match is removed; each store context is registered once.
        for (auto it = contextRegistry.begin(); it != contextRegistry.end(); ++it) {
            if (it->first == storeCtx) {
                contextRegistry.erase(it);
                break;
            }
        }
    }
    // Freed only after the entry is gone, so dispatch cannot reach a freed context.
    X509_STORE_CTX_free(storeCtx);
}

bool X509Store::Context::prepare(X509_STORE* store, X509* certificate)
{
    // No untrusted chain is passed, so intermediate certificates must come from the store.
    return store != nullptr && X509_STORE_CTX_init(storeCtx, store, certificate, nullptr) == 1;
}

ErrorCode X509Store::Context::verify(const VerifyCallback& cb)
{
    // Stored before any check so that dispatch finds it during X509_verify_cert.
    callback = cb;
    if (storeCtx == nullptr || !ready)
        return CRYPTO_ERR_CERT_VERIFICATION_FAILED;

    // OpenSSL runs one verification per initialisation: a context that has
    // verified before starts again from its store and certificate.
    if (X509_STORE_CTX_get0_chain(storeCtx) != nullptr) {
        // Store and certificate are read before cleanup so that prepare can start again with the
        // same ones.
        X509_STORE* store = X509_STORE_CTX_get0_store(storeCtx);
        X509* certificate = X509_STORE_CTX_get0_cert(storeCtx);
        X509_STORE_CTX_cleanup(storeCtx);
        ready = prepare(store, certificate);
        if (!ready)
            return CRYPTO_ERR_CERT_VERIFICATION_FAILED;
    }

    if (X509_verify_cert(storeCtx) > 0) {
        // Cleared on success only; after a failure the callback stays until the next verify
        // replaces it.
        callback = nullptr;
        return ZR_OK;
    }
    // Logs OpenSSL's reason for the error at info level.
    ZR_DIAG_LOG(DIAG_CTX_LIBZR_CRYPTO, DIAG_LOG_INF, 0, 0, "Certificate verification failed: %s",
                X509_verify_cert_error_string(X509_STORE_CTX_get_error(storeCtx)));
    return CRYPTO_ERR_CERT_VERIFICATION_FAILED;
}

int X509Store::Context::dispatch(int ok, X509_STORE_CTX* storeCtx)
{
    // The registry lock is held for as long as the user callback runs.
    RegistryLock lock;
    for (const auto& entry : contextRegistry) {
        if (entry.first != storeCtx || entry.second == nullptr)
            continue;
        const Context& context = *entry.second;
        // With no callback, OpenSSL's own verdict stands.
        if (!context.callback)
            return ok;
        // 0 makes OpenSSL stop with failure and 1 lets it go on, e.g. a callback returning true
        // when ok is false accepts that error.
        return context.callback(ok != 0, context) ? 1 : 0;
    }
    // A store context not in the registry keeps OpenSSL's result.
    return ok;
}

X509Store::X509Store() : store(X509_STORE_new())
{
    // Every context initialised from this store calls dispatch.
    if (store != nullptr)
        X509_STORE_set_verify_cb(store, Context::dispatch);
}

X509Store::~X509Store()
{
    if (store != nullptr)
        X509_STORE_free(store);
    store = nullptr;
}

ErrorCode X509Store::addCertificateFile(const std::string& path)
{
    X509_LOOKUP* lookup = store != nullptr ? X509_STORE_add_lookup(store, X509_LOOKUP_file()) : nullptr;
    // A missing store and a failed lookup both report ENOMEM.
    if (lookup == nullptr)
        return ENOMEM;
    // Loads the PEM certificates and CRLs in path into the store.
    if (X509_LOOKUP_ctrl(lookup, X509_L_FILE_LOAD, path.c_str(), X509_FILETYPE_PEM, nullptr) == 0)
        return CRYPTO_ERR_LOADING_CA_CHAIN;
    return ZR_OK;
}

X509VerifyParam X509Store::verifyParam()
{
    // Without a store there is nothing to view; a detached set takes the flags.
    return X509VerifyParam(store != nullptr ? X509_STORE_get0_param(store) : nullptr);
}

ErrorCode X509Store::verifyCert(const X509Cert& certificate, const VerifyCallback& callback)
{
    // The context lives only for this call, so its registry entry is gone once verifyCert returns.
    Context context(store, certificate.get());
    return context.verify(callback);
}

} // namespace crypto
} // namespace zr
