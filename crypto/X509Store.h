// Trust store of certificates loaded from PEM files, and certificate
// verification against it with a caller's callback. OpenSSL hands its verify
// callback only its own store context, so every live Context is listed in a
// process-wide registry that the one static dispatch function searches.
#pragma once

#include <openssl/types.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/ErrorCode.h"
#include "base/Mutex.h"
#include "crypto/X509VerifyParam.h"

namespace zr {
namespace crypto {

class X509Cert;

class X509Store {
public:
    class Context;

    // Called by OpenSSL for each certificate of the chain and each error found;
    // the answer is the new ok: true goes on past an error, false stops there.
    using VerifyCallback = std::function<bool(bool ok, const Context& context)>;

    // One verification of one certificate against one store; registered for
    // its whole life so that dispatch can reach its callback.
    class Context {
    public:
        Context(X509_STORE* store, X509* certificate);
        Context(const Context&) = delete;
        Context& operator=(const Context&) = delete;
        ~Context();

        // 0, or 0x201f001b when the certificate does not verify or the
        // context could not be set up. The callback is kept until the next
        // verify when the verification fails.
        ErrorCode verify(const VerifyCallback& callback);

        // The verify callback of every store.
        static int dispatch(int ok, X509_STORE_CTX* storeCtx);

        X509_STORE_CTX* getStoreCtx() const { return storeCtx; }

    private:
        bool prepare(X509_STORE* store, X509* certificate);

        VerifyCallback callback;
        X509_STORE_CTX* storeCtx;
        bool ready = false;
    };

    X509Store();
    X509Store(const X509Store&) = delete;
    X509Store& operator=(const X509Store&) = delete;
    ~X509Store();

    // Adds every certificate of a PEM file: 0, 12 (ENOMEM) without a file
    // lookup, 0x201f001e when the file does not load.
    ErrorCode addCertificateFile(const std::string& path);
    // The store's own parameters; flags set there apply to every later verification.
    X509VerifyParam verifyParam();
    // 0, or 0x201f001b when certificate does not verify.
    ErrorCode verifyCert(const X509Cert& certificate, const VerifyCallback& callback);

    X509_STORE* get() const { return store; }

private:
    X509_STORE* store;
};

// Every live Context with its OpenSSL store context, in construction order.
// Every access holds contextRegistryMutex, the library's only lock.
extern GlobalMutex contextRegistryMutex;
extern std::vector<std::pair<X509_STORE_CTX*, X509Store::Context*>> contextRegistry;

} // namespace crypto
} // namespace zr
