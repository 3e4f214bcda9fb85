// Certificate requests and extension holders: the adders, the extension list,
// alternative names, signing and PEM round trips.
#include "crypto/X509CertSignRequest.h"

#include <gtest/gtest.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "crypto/FileBio.h"
#include "crypto/MemBio.h"
#include "crypto/PKey.h"
#include "crypto/X509Extension.h"
#include "crypto/X509ExtensionStack.h"
#include "crypto/X509Name.h"
#include "crypto/X509SubjectAltName.h"
#include "tests/crypto/TestKeys.h"

namespace zr {
namespace crypto {
namespace {

std::vector<int> nidsOf(const X509ExtensionStack& stack)
{
    std::vector<int> nids;
    for (const X509Extension& e : stack.extensions())
        nids.push_back(OBJ_obj2nid(X509_EXTENSION_get_object(e.get())));
    return nids;
}

TEST(X509Extension, AddersTakeValidValuesOnly)
{
    struct Case {
        const char* name;
        bool (X509CertSignRequest::*add)(const std::string&);
        const char* value;
        bool taken;
    } const cases[] = {
        {"KeyUsage", &X509CertSignRequest::addKeyUsageExt, "critical,digitalSignature", true},
        {"KeyUsageUnknownBit", &X509CertSignRequest::addKeyUsageExt, "flyingPigs", false},
        {"AltName", &X509CertSignRequest::addSubjectAltName, "DNS:unit.example", true},
        {"AltNameWithoutType", &X509CertSignRequest::addSubjectAltName, "unit.example", false},
        {"BasicConstraints", &X509CertSignRequest::addBasicConstraints, "CA:FALSE", true},
        {"BasicConstraintsEmpty", &X509CertSignRequest::addBasicConstraints, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        X509CertSignRequest req;
        EXPECT_EQ((req.*c.add)(c.value), c.taken);
        EXPECT_EQ(req.getExtensions().extensions().size(), c.taken ? 1u : 0u);
    }
}

TEST(X509Extension, StackKeepsOrderAndHandsOutCopies)
{
    X509ExtensionStack stack;
    EXPECT_TRUE(stack.extensions().empty());
    for (const auto& e : {std::make_pair(NID_basic_constraints, "CA:TRUE"),
                          std::make_pair(NID_key_usage, "keyCertSign"),
                          std::make_pair(NID_subject_alt_name, "DNS:a.example")}) {
        X509Extension ext(e.first, e.second);
        ASSERT_TRUE(ext.isValid());
        ASSERT_TRUE(stack.push(ext));
        EXPECT_FALSE(ext.isValid());
        EXPECT_FALSE(stack.push(ext));  // already handed over
    }
    X509Extension rejected(NID_key_usage, "bogus");
    EXPECT_FALSE(rejected.isValid());
    EXPECT_FALSE(stack.push(rejected));

    const std::vector<int> order = {NID_basic_constraints, NID_key_usage, NID_subject_alt_name};
    EXPECT_EQ(nidsOf(stack), order);
    EXPECT_EQ(nidsOf(stack), order);  // the list itself is unchanged
    EXPECT_EQ(stack.subjectAltName().dnsNames(), std::vector<std::string>{"a.example"});
    EXPECT_TRUE(X509ExtensionStack().subjectAltName().dnsNames().empty());
}

TEST(X509SubjectAltName, DnsNamesSkipOtherTypesAndEmptyNames)
{
    GENERAL_NAMES* names = sk_GENERAL_NAME_new_null();
    const std::pair<int, const char*> entries[] = {
        {GEN_EMAIL, "ops@example.com"}, {GEN_DNS, "unit.example"}, {GEN_DNS, ""}};
    for (const auto& e : entries) {
        GENERAL_NAME* gn = GENERAL_NAME_new();
        ASN1_IA5STRING* s = ASN1_IA5STRING_new();
        ASN1_STRING_set(s, e.second, -1);
        GENERAL_NAME_set0_value(gn, e.first, s);
        sk_GENERAL_NAME_push(names, gn);
    }
    X509SubjectAltName alt(names);
    EXPECT_EQ(alt.dnsNames(), std::vector<std::string>{"unit.example"});
}

class X509CertSignRequestTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { key = new PKey(test::makeRsaKey(2048)); }
    static void TearDownTestSuite()
    {
        delete key;
        key = nullptr;
    }
    static PKey* key;
};

PKey* X509CertSignRequestTest::key = nullptr;

TEST_F(X509CertSignRequestTest, ChallengePasswordAndSigningAddAttributes)
{
    X509CertSignRequest req;
    EXPECT_TRUE(req.setChallengePassword(""));
    EXPECT_EQ(X509_REQ_get_attr_count(req.get()), 0);
    EXPECT_TRUE(req.setChallengePassword("secret"));
    EXPECT_EQ(X509_REQ_get_attr_count(req.get()), 1);

    ASSERT_TRUE(req.setPublicKey(*key));
    ASSERT_TRUE(req.addKeyUsageExt("digitalSignature"));
    ASSERT_TRUE(req.sign(*key));
    EXPECT_EQ(X509_REQ_get_attr_count(req.get()), 2);

    // Signing again replaces the extension attribute with the current list.
    ASSERT_TRUE(req.addBasicConstraints("CA:FALSE"));
    ASSERT_TRUE(req.sign(*key));
    EXPECT_EQ(X509_REQ_get_attr_count(req.get()), 2);
    X509ExtensionStack carried(X509_REQ_get_extensions(req.get()));
    EXPECT_EQ(nidsOf(carried), (std::vector<int>{NID_key_usage, NID_basic_constraints}));
    EXPECT_EQ(X509_REQ_verify(req.get(), key->get()), 1);

    EXPECT_FALSE(X509CertSignRequest().sign(PKey()));
}

TEST_F(X509CertSignRequestTest, FileRoundTripBringsItsOwnExtensions)
{
    X509CertSignRequest req;
    X509Name name;
    ASSERT_TRUE(name.addEntry(NID_commonName, "unit-42"));
    ASSERT_TRUE(req.setSubject(name));
    ASSERT_TRUE(req.setPublicKey(*key));
    ASSERT_TRUE(req.addBasicConstraints("CA:FALSE"));
    ASSERT_TRUE(req.addSubjectAltName("DNS:unit-42.example"));
    ASSERT_TRUE(req.sign(*key));

    const std::string path = ::testing::TempDir() + "csr_" + std::to_string(getpid()) + ".pem";
    ASSERT_TRUE(req.writeToFile(path));
    EXPECT_FALSE(req.writeToFile(::testing::TempDir() + "no/such/dir/csr.pem"));

    struct Case {
        const char* name;
        bool withExtensions;
    } const cases[] = {{"WithExtensions", true}, {"WithoutExtensions", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        X509CertSignRequest back;
        ASSERT_TRUE(back.addKeyUsageExt("keyCertSign"));  // replaced by what is read
        if (c.withExtensions) {
            FileBio file(path);
            ASSERT_TRUE(file.openForRead());
            ASSERT_TRUE(back.readFromBio(file));
            EXPECT_EQ(nidsOf(back.getExtensions()),
                      (std::vector<int>{NID_basic_constraints, NID_subject_alt_name}));
            EXPECT_EQ(back.subjectName().text(NID_commonName), "unit-42");
            EXPECT_EQ(back.subjectPKey().bits(), 2048);
        } else {
            X509_REQ* bare = X509_REQ_new();
            X509_REQ_set_pubkey(bare, key->get());
            X509_REQ_sign(bare, key->get(), EVP_sha256());
            MemBio pem;
            PEM_write_bio_X509_REQ(pem.get(), bare);
            X509_REQ_free(bare);
            ASSERT_TRUE(back.readFromBio(pem));
            EXPECT_TRUE(back.getExtensions().extensions().empty());
        }
    }

    X509CertSignRequest kept;
    ASSERT_TRUE(kept.addKeyUsageExt("keyCertSign"));
    MemBio junk(std::string("not a request"));
    EXPECT_FALSE(kept.readFromBio(junk));
    EXPECT_EQ(nidsOf(kept.getExtensions()), std::vector<int>{NID_key_usage});
    remove(path.c_str());
}

} // namespace
} // namespace crypto
} // namespace zr
