// https through the Linux transport (OpenSSL): the service's certificate is
// verified against the trusted authorities.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <cstdio>

#include "study_server/cloud/cloud_client.h"
#include "fake_cloud.h"
#include "test_support.h"

namespace velkor {
namespace {

const std::string kKey(64, 'e');

// A self-signed certificate for 127.0.0.1, made fresh for the test.
struct TestCertificate {
    // The raw OpenSSL key and certificate are owned here and freed in the destructor. Copying is
    // deleted so that two objects can't free them twice.
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;

    TestCertificate() {
        key = EVP_RSA_gen(2048);
        cert = X509_new();
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
        // The validity runs from a minute before now to an hour after, so a small clock difference
        // can't make the certificate not yet valid.
        X509_gmtime_adj(X509_getm_notBefore(cert), -60);
        X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
        X509_set_pubkey(cert, key);
        X509_NAME* name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1,
                                   -1, 0);
        // Issuer and subject are the same name, and the certificate is signed with its own key
        // below, which makes it self-signed.
        X509_set_issuer_name(cert, name);
        X509V3_CTX ctx;
        X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
        X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, "IP:127.0.0.1");
        X509_add_ext(cert, san, -1);
        X509_EXTENSION_free(san);
        // Signing comes last, because changing any field afterwards would invalidate the
        // signature.
        X509_sign(cert, key, EVP_sha256());
    }
    ~TestCertificate() {
        X509_free(cert);
        EVP_PKEY_free(key);
    }
    TestCertificate(const TestCertificate&) = delete;
    TestCertificate& operator=(const TestCertificate&) = delete;

    void write_pem(const std::filesystem::path& file) const {
        // Only the certificate is written, not the key. ASSERT_NE in a void function returns early
        // if the file can't be opened.
        std::FILE* out = std::fopen(file.c_str(), "w");
        ASSERT_NE(out, nullptr);
        PEM_write_X509(out, cert);
        std::fclose(out);
    }
};

TEST(CloudClientTls, HttpsIsVerifiedAgainstTheTrustedAuthorities) {
    test::TempFolder folder;
    test::LogFile log(folder.path() / "log.txt");
    TestCertificate certificate;
    const auto ca_file = folder.path() / "ca.pem";
    certificate.write_pem(ca_file);

    httplib::SSLServer server(certificate.cert, certificate.key);
    std::string received_key;
    server.Post("/api/give-consent", [&](const httplib::Request& req, httplib::Response& res) {
        received_key = req.get_header_value("X-API-Key");
        res.set_content(R"({"ok":true})", "application/json");
    });
    // Binding to any free loopback port avoids clashes, and the listen loop then runs on its own
    // thread.
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread thread([&] { server.listen_after_bind(); });
    const std::string url = "https://127.0.0.1:" + std::to_string(port);
    const CloudTimeouts timeouts{std::chrono::milliseconds(2000), std::chrono::milliseconds(2000)};

    // The fourth argument makes the client trust exactly the freshly written certificate.
    const CloudClient trusting(url, kKey, timeouts, ca_file.string());
    const auto accepted = trusting.save_consent("ABCD");
    ASSERT_TRUE(accepted) << log.text();
    EXPECT_EQ((*accepted)["ok"], true);
    EXPECT_EQ(received_key, kKey);

    // Not signed by an authority the client trusts: refused before anything is sent.
    received_key.clear();
    // Without a CA file, the default trust store can't hold the fresh certificate. An empty
    // received_key shows the request never reached the handler.
    const CloudClient system_trust(url, kKey, timeouts);
    const CloudReply refused = system_trust.send("/api/give-consent", {{"participant_id", "ABCD"}});
    EXPECT_FALSE(refused.ok());
    EXPECT_TRUE(received_key.empty());
    EXPECT_TRUE(log.has("[API ERROR] /api/give-consent: SSLServerVerification (certificate: ")) << log.text();

    // The listen loop is stopped and its thread joined before the server and the captured locals
    // go out of scope.
    server.stop();
    thread.join();
}

}  // namespace
}  // namespace velkor
