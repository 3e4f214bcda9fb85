// Trust store and verification: chains against a test CA, the verify callback
// and its registry, anchor loading and the failure record.
#include "crypto/X509Store.h"

#include <gtest/gtest.h>
#include <openssl/x509_vfy.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/diag_api.h"
#include "crypto/MemBio.h"
#include "crypto/PKey.h"
#include "crypto/X509Cert.h"
#include "tests/crypto/TestKeys.h"
#include "tests/crypto/X509TestCerts.h"

namespace zr {
namespace crypto {
namespace {

using test::CertSpec;

// Frees an OpenSSL certificate made by the test helpers.
struct CertFree {
    // This deleter lets CertPtr release certificates from the helpers with X509_free.
    void operator()(X509* cert) const { X509_free(cert); }
};
using CertPtr = std::unique_ptr<X509, CertFree>;

// The path combines the process id with the given name; if fopen fails, the EXPECT records the
// failure and the path is still returned, so the caller's later load fails.
std::string writeTempFile(const std::string& name, const std::string& text)
{
    const std::string path = ::testing::TempDir() + "x509store_" + std::to_string(getpid()) + "_" + name;
    FILE* f = fopen(path.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    if (f != nullptr) {
        // The file is opened in binary mode, so the PEM bytes are written without any newline
        // translation.
        fwrite(text.data(), 1, text.size(), f);
        fclose(f);
    }
    return path;
}

// One trusted CA, one CA the store does not know, and a trusted CA whose key
// may not sign certificates; the certificates below are issued by them.
class X509StoreTest : public ::testing::Test {
protected:
    // caFile holds ca and noSignCa but not otherCa, so the stores below trust the first two and
    // not the third; otherCa and noSignCa are both self-signed with otherKey.
    static void SetUpTestSuite()
    {
        caKey = new PKey(test::makeRsaKey(2048));
        otherKey = new PKey(test::makeRsaKey(2048));
        leafKey = new PKey(test::makeRsaKey(2048));
        // The fields follow CertSpec's order: CN, then validity starting one day ago and lasting
        // 3650 days, then basicConstraints and keyUsage.
        ca = test::issueCert({"Test CA", -1, 3650, "critical,CA:TRUE", "critical,keyCertSign,cRLSign"},
                             caKey->get(), nullptr, caKey->get());
        otherCa = test::issueCert({"Other CA", -1, 3650, "critical,CA:TRUE", "critical,keyCertSign"},
                                  otherKey->get(), nullptr, otherKey->get());
        // This CA is marked CA:TRUE, but its key usage lacks keyCertSign; the case table expects
        // X509_V_ERR_INVALID_CA for leaves it signs.
        noSignCa = test::issueCert({"No-sign CA", -1, 3650, "critical,CA:TRUE", "critical,digitalSignature"},
                                   otherKey->get(), nullptr, otherKey->get());
        caFile = new std::string(writeTempFile("ca.pem", test::toPem(ca) + test::toPem(noSignCa)));
    }
    static void TearDownTestSuite()
    {
        remove(caFile->c_str());
        delete caFile;
        X509_free(ca);
        X509_free(otherCa);
        X509_free(noSignCa);
        delete caKey;
        delete otherKey;
        delete leafKey;
    }

    // Every leaf carries leafKey as its subject key; passing a null issuer makes the leaf
    // self-signed.
    static CertPtr leaf(const CertSpec& spec, X509* issuer, const PKey* issuerKey)
    {
        return CertPtr(test::issueCert(spec, leafKey->get(), issuer, issuerKey->get()));
    }

    static PKey* caKey;
    static PKey* otherKey;
    static PKey* leafKey;
    static X509* ca;
    static X509* otherCa;
    static X509* noSignCa;
    static std::string* caFile;
};

PKey* X509StoreTest::caKey = nullptr;
PKey* X509StoreTest::otherKey = nullptr;
PKey* X509StoreTest::leafKey = nullptr;
X509* X509StoreTest::ca = nullptr;
X509* X509StoreTest::otherCa = nullptr;
X509* X509StoreTest::noSignCa = nullptr;
std::string* X509StoreTest::caFile = nullptr;

// Every callback call: (ok, error, depth).
struct Seen {
    bool ok;
    int error;
    int depth;
};

TEST_F(X509StoreTest, ChainsAgainstTheTrustedCa)
{
    enum Issuer { CA, OTHER, NO_SIGN, SELF };
    struct Case {
        const char* name;
        CertSpec spec;
        Issuer issuer;
        bool ignoreTime;
        int error;  // X509_V_OK when the chain verifies
    } const cases[] = {
        {"Valid", {"leaf"}, CA, false, X509_V_OK},
        {"ValidWithoutKeyUsage", {"leaf", -1, 365, nullptr, "critical,keyEncipherment"}, CA, false, X509_V_OK},
        {"Expired", {"leaf", -30, -1}, CA, false, X509_V_ERR_CERT_HAS_EXPIRED},
        {"ExpiredDatesIgnored", {"leaf", -30, -1}, CA, true, X509_V_OK},
        {"NotYetValid", {"leaf", 10, 20}, CA, false, X509_V_ERR_CERT_NOT_YET_VALID},
        {"Untrusted", {"leaf"}, OTHER, false, X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY},
        {"SelfSigned", {"leaf"}, SELF, false, X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT},
        {"IssuerMayNotSign", {"leaf"}, NO_SIGN, false, X509_V_ERR_INVALID_CA},
    };
    // Each case builds a fresh store, so the NO_CHECK_TIME flag from one case does not carry over
    // into the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CertPtr cert;
        switch (c.issuer) {
        case CA:
            cert = leaf(c.spec, ca, caKey);
            break;
        case OTHER:
            cert = leaf(c.spec, otherCa, otherKey);
            break;
        case NO_SIGN:
            cert = leaf(c.spec, noSignCa, otherKey);
            break;
        case SELF:
            // A self-signed leaf is not in caFile, so it fails at depth zero.
            cert = leaf(c.spec, nullptr, leafKey);
            break;
        }
        ASSERT_NE(cert, nullptr);

        X509Store store;
        ASSERT_EQ(store.addCertificateFile(*caFile), 0);
        if (c.ignoreTime) {
            // setFlags returns 1 on success, as X509_VERIFY_PARAM_set_flags does.
            ASSERT_EQ(store.verifyParam().setFlags(X509_V_FLAG_NO_CHECK_TIME), 1);
        }

        std::vector<Seen> seen;
        // The callback returns ok unchanged, so it only records each step and leaves OpenSSL's
        // verdict as it is.
        const ErrorCode r = store.verifyCert(X509Cert(cert.get()), [&](bool ok, const X509Store::Context& ctx) {
            seen.push_back({ok, X509_STORE_CTX_get_error(ctx.getStoreCtx()),
                            X509_STORE_CTX_get_error_depth(ctx.getStoreCtx())});
            return ok;
        });
        EXPECT_EQ(r, c.error == X509_V_OK ? ZR_OK : CRYPTO_ERR_CERT_VERIFICATION_FAILED);
        ASSERT_FALSE(seen.empty());
        // Only the first failing call counts: for Expired, the first call with ok false carries
        // X509_V_ERR_CERT_HAS_EXPIRED.
        int firstError = X509_V_OK;
        for (const Seen& s : seen) {
            if (!s.ok && firstError == X509_V_OK)
                firstError = s.error;
        }
        EXPECT_EQ(firstError, c.error) << X509_verify_cert_error_string(firstError);
    }
}

TEST_F(X509StoreTest, CallbackDecidesEachStep)
{
    CertPtr expired = leaf({"leaf", -30, -1}, ca, caKey);
    CertPtr good = leaf({"leaf"}, ca, caKey);
    struct Case {
        const char* name;
        X509* cert;
        X509Store::VerifyCallback callback;
        ErrorCode result;
    } const cases[] = {
        {"EmptyKeepsOpenSslVerdict", expired.get(), nullptr, CRYPTO_ERR_CERT_VERIFICATION_FAILED},
        {"ReturningOkChangesNothing", expired.get(), [](bool ok, const X509Store::Context&) { return ok; },
         CRYPTO_ERR_CERT_VERIFICATION_FAILED},
        {"TrueOverridesErrors", expired.get(), [](bool, const X509Store::Context&) { return true; }, ZR_OK},
        {"FalseFailsAGoodChain", good.get(), [](bool, const X509Store::Context&) { return false; },
         CRYPTO_ERR_CERT_VERIFICATION_FAILED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        X509Store store;
        ASSERT_EQ(store.addCertificateFile(*caFile), 0);
        EXPECT_EQ(store.verifyCert(X509Cert(c.cert), c.callback), c.result);
    }
}

TEST_F(X509StoreTest, TwoLiveContextsReachOnlyTheirOwnCallbacks)
{
    CertPtr expired = leaf({"leaf", -30, -1}, ca, caKey);
    X509Store store;
    ASSERT_EQ(store.addCertificateFile(*caFile), 0);

    int olderCalls = 0;
    int youngerCalls = 0;
    // The older context lives on the heap so that it can be destroyed partway through the test.
    auto older = std::make_unique<X509Store::Context>(store.get(), expired.get());
    X509Store::Context younger(store.get(), expired.get());
    {
        std::vector<X509Store::Context*> order;
        // The registry is read under its own mutex, and each entry's second member is a Context
        // pointer.
        contextRegistryMutex.mutex.lock();
        for (const auto& entry : contextRegistry)
            order.push_back(entry.second);
        contextRegistryMutex.mutex.unlock();
        ASSERT_GE(order.size(), 2u);
        // Entries keep their order of creation: older is second to last and younger is last.
        EXPECT_EQ(order[order.size() - 2], older.get());
        EXPECT_EQ(order.back(), &younger);
    }

    // The older context fails and keeps its callback while the younger one
    // verifies the same expired certificate with a callback that overrides
    // every error.
    EXPECT_EQ(older->verify([&](bool ok, const X509Store::Context& ctx) {
        EXPECT_EQ(&ctx, older.get());
        ++olderCalls;
        return ok;
    }), CRYPTO_ERR_CERT_VERIFICATION_FAILED);
    ASSERT_GT(olderCalls, 0);
    // The counter is reset so that any stray call to older's callback during younger's verify
    // shows up below.
    olderCalls = 0;
    bool sawError = false;
    EXPECT_EQ(younger.verify([&](bool ok, const X509Store::Context& ctx) {
        EXPECT_EQ(&ctx, &younger);
        sawError = sawError || !ok;
        ++youngerCalls;
        return true;
    }), 0);
    EXPECT_TRUE(sawError);
    EXPECT_GT(youngerCalls, 0);
    EXPECT_EQ(olderCalls, 0);

    // Destroying older removes its entry, which leaves younger as the last one.
    older.reset();
    contextRegistryMutex.mutex.lock();
    ASSERT_FALSE(contextRegistry.empty());
    EXPECT_EQ(contextRegistry.back().second, &younger);
    contextRegistryMutex.mutex.unlock();

    // A successful verify emptied the callback: without a new one OpenSSL's
    // verdict on the expired certificate stands.
    youngerCalls = 0;
    EXPECT_EQ(younger.verify(nullptr), CRYPTO_ERR_CERT_VERIFICATION_FAILED);
    // The count stays 0, which shows that the callback from the earlier verify was not called.
    EXPECT_EQ(youngerCalls, 0);
    // A new callback is supplied for this call, and it again overrides the expiry error.
    EXPECT_EQ(younger.verify([&](bool, const X509Store::Context&) {
        ++youngerCalls;
        return true;
    }), 0);
    EXPECT_GT(youngerCalls, 0);
}

TEST_F(X509StoreTest, ContextsOnSeveralThreadsReachTheirOwnCallbacks)
{
    constexpr int THREADS = 4;
    constexpr int ROUNDS = 25;
    CertPtr cert = leaf({"leaf"}, ca, caKey);
    X509Store store;
    ASSERT_EQ(store.addCertificateFile(*caFile), 0);
    // strays counts callback calls that receive a context other than their own thread's; failures
    // counts verify results other than 0.
    std::atomic<int> strays{0};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < ROUNDS; ++i) {
                // Each round builds and destroys a context on the stack, so the threads add and
                // remove registry entries concurrently.
                X509Store::Context context(store.get(), cert.get());
                const ErrorCode r = context.verify([&](bool ok, const X509Store::Context& seen) {
                    if (&seen != &context)
                        ++strays;
                    return ok;
                });
                if (r != 0)
                    ++failures;
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(strays.load(), 0);
    // The leaf chains to the trusted CA, so every verify should succeed.
    EXPECT_EQ(failures.load(), 0);
}

TEST_F(X509StoreTest, CallbackMayVerifyAgainOnItsThread)
{
    CertPtr cert = leaf({"leaf"}, ca, caKey);
    X509Store store;
    ASSERT_EQ(store.addCertificateFile(*caFile), 0);
    int inner = -1;
    EXPECT_EQ(store.verifyCert(X509Cert(cert.get()), [&](bool ok, const X509Store::Context&) {
        // The -1 guard runs the inner verify only on the first callback call, so the nesting goes
        // one level deep.
        if (inner == -1)
            inner = store.verifyCert(X509Cert(cert.get()), nullptr);
        return ok;
    }), 0);
    EXPECT_EQ(inner, 0);
}

// The hook appends to this vector; the tests clear it before they measure.
std::vector<std::string> g_records;

// The first argument is ignored, and only the text of each record is kept.
void keepRecord(uint32_t, const char* text)
{
    g_records.emplace_back(text);
}

TEST_F(X509StoreTest, AnchorFilesThatDoNotLoad)
{
    const std::string notPem = writeTempFile("not.pem", "no certificate here\n");
    uint32_t level = 0;
    // The current level is saved here and restored at the end.
    zr_diag_get_loglevel(DIAG_CTX_LIBZR_CRYPTO, &level);
    // Trace level is set so that any record from a failed load would be caught.
    zr_diag_set_loglevel(DIAG_CTX_LIBZR_CRYPTO, DIAG_LOG_TRC);
    g_records.clear();
    zr_diag_register_hook(keepRecord);
    // There are two failure cases: a file with no PEM certificate in it and a path that does not
    // exist.
    for (const std::string& path : {notPem, ::testing::TempDir() + "x509store_missing.pem"}) {
        X509Store store;
        EXPECT_EQ(store.addCertificateFile(path), CRYPTO_ERR_LOADING_CA_CHAIN) << path;
    }
    zr_diag_unregister_hook();
    zr_diag_set_loglevel(DIAG_CTX_LIBZR_CRYPTO, level);
    // Neither failed load wrote a record, even at trace level.
    EXPECT_TRUE(g_records.empty());
    remove(notPem.c_str());
}

TEST_F(X509StoreTest, AnchorsAccumulateOverFiles)
{
    const std::string otherFile = writeTempFile("other.pem", test::toPem(otherCa));
    CertPtr fromCa = leaf({"leaf"}, ca, caKey);
    CertPtr fromOther = leaf({"leaf"}, otherCa, otherKey);
    X509Store store;
    ASSERT_EQ(store.addCertificateFile(*caFile), 0);
    // The second file adds its anchors to the ones already loaded, as both verifies below show.
    ASSERT_EQ(store.addCertificateFile(otherFile), 0);
    EXPECT_EQ(store.verifyCert(X509Cert(fromCa.get()), nullptr), 0);
    EXPECT_EQ(store.verifyCert(X509Cert(fromOther.get()), nullptr), 0);
    remove(otherFile.c_str());
}

TEST_F(X509StoreTest, FailureRecordOnlyFromInformationLevel)
{
    CertPtr cert = leaf({"leaf"}, otherCa, otherKey);
    uint32_t level = 0;
    zr_diag_get_loglevel(DIAG_CTX_LIBZR_CRYPTO, &level);
    zr_diag_register_hook(keepRecord);
    // The failure record is written at INF and not at WRN.
    for (uint32_t l : {DIAG_LOG_WRN, DIAG_LOG_INF}) {
        zr_diag_set_loglevel(DIAG_CTX_LIBZR_CRYPTO, l);
        g_records.clear();
        X509Store store;
        ASSERT_EQ(store.addCertificateFile(*caFile), 0);
        EXPECT_EQ(store.verifyCert(X509Cert(cert.get()), nullptr), CRYPTO_ERR_CERT_VERIFICATION_FAILED);
        if (l == DIAG_LOG_WRN) {
            EXPECT_TRUE(g_records.empty());
        } else {
            ASSERT_EQ(g_records.size(), 1u);
            // The record contains OpenSSL's text for a missing issuer, because otherCa is not
            // among the trusted anchors.
            EXPECT_NE(g_records[0].find("Certificate verification failed: unable to get local issuer certificate"),
                      std::string::npos)
                << g_records[0];
        }
    }
    zr_diag_unregister_hook();
    zr_diag_set_loglevel(DIAG_CTX_LIBZR_CRYPTO, level);
}

TEST_F(X509StoreTest, ContextWithoutStoreFails)
{
    CertPtr cert = leaf({"leaf"}, ca, caKey);
    // A context with a null store cannot verify, so verify returns the failure code.
    X509Store::Context context(nullptr, cert.get());
    EXPECT_EQ(context.verify(nullptr), CRYPTO_ERR_CERT_VERIFICATION_FAILED);
}

TEST(X509VerifyParam, OwnsOnlyWhatItCreated)
{
    X509VerifyParam own;
    // A default-constructed parameter set is owned by its wrapper.
    EXPECT_TRUE(own.isOwned());
    EXPECT_EQ(own.setFlags(X509_V_FLAG_NO_CHECK_TIME), 1);
    EXPECT_NE(X509_VERIFY_PARAM_get_flags(own.get()) & X509_V_FLAG_NO_CHECK_TIME, 0u);

    X509Store store;
    {
        // The view wraps the store's own parameters, so a flag set through it remains on the store
        // after the view is destroyed.
        X509VerifyParam view = store.verifyParam();
        EXPECT_FALSE(view.isOwned());
        EXPECT_EQ(view.setFlags(X509_V_FLAG_NO_CHECK_TIME), 1);
    }
    EXPECT_NE(X509_VERIFY_PARAM_get_flags(X509_STORE_get0_param(store.get())) & X509_V_FLAG_NO_CHECK_TIME, 0u);
}

} // namespace
} // namespace crypto
} // namespace zr
