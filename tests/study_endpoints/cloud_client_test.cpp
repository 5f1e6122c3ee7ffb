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

class CloudClientTest : public ::testing::Test {
protected:
    test::TempFolder folder_;
    test::LogFile log_{folder_.path() / "log.txt"};
    test::FakeCloud cloud_;
    CloudClient client_{cloud_.url(), kKey, {std::chrono::milliseconds(500), std::chrono::milliseconds(500)}};
};

TEST_F(CloudClientTest, NamedCallsSendTheirMembersInOrderWithTheKey) {
    cloud_.answer("/api/check-participation", 200, R"({"exists":true,"participant_id":"QWER"})");
    const auto check = client_.check_participation("0123456789abcdef");
    ASSERT_TRUE(check);
    EXPECT_EQ((*check)["participant_id"], "QWER");
    EXPECT_TRUE(client_.create_participant("ABCD", "B", "0123456789abcdef"));
    EXPECT_TRUE(client_.save_consent("ABCD"));
    EXPECT_TRUE(client_.update_progress("ABCD", 4));

    const auto calls = cloud_.calls();
    ASSERT_EQ(calls.size(), 4u);
    const std::pair<std::string, std::string> expected[] = {
        {"/api/check-participation", R"({"device_fingerprint":"0123456789abcdef"})"},
        {"/api/create-participant", R"({"participant_id":"ABCD","group":"B","device_fingerprint":"0123456789abcdef"})"},
        {"/api/give-consent", R"({"participant_id":"ABCD"})"},
        {"/api/update-progress", R"({"participant_id":"ABCD","current_page":4})"},
    };
    for (std::size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].path, expected[i].first);
        EXPECT_EQ(calls[i].body, expected[i].second);
        EXPECT_EQ(calls[i].api_key, kKey);
        EXPECT_EQ(calls[i].content_type, "application/json");
    }
    EXPECT_FALSE(log_.has("[API ERROR]"));
}

TEST_F(CloudClientTest, NonAsciiTextIsSentEscaped) {
    ordered_json body = ordered_json::object();
    body["participant_id"] = "ABCD";
    body["pilot_certificate"] = "Pr\xC3\xBC" "fung";
    ASSERT_TRUE(client_.api_request("/api/update-participant-info", body));
    EXPECT_EQ(cloud_.calls().at(0).body, R"({"participant_id":"ABCD","pilot_certificate":"Pr\u00fcfung"})");
}

struct FailureCase {
    const char* name;
    int status;
    const char* reply;
    CloudReply::Outcome outcome;
    const char* log_part;
};

TEST_F(CloudClientTest, EveryKindOfFailureGivesNoResultAndOneLogLine) {
    const FailureCase cases[] = {
        {"refused with JSON", 404, R"({"detail":"Participant not found"})", CloudReply::Outcome::refused,
         "[API ERROR] /api/case: HTTP 404: {\"detail\":\"Participant not found\"}"},
        {"server error", 503, R"({"detail":"maintenance"})", CloudReply::Outcome::server_error,
         "[API ERROR] /api/case: HTTP 503"},
        {"2xx not JSON", 200, "<html>proxy login</html>", CloudReply::Outcome::not_json,
         "[API ERROR] /api/case: reply is not JSON (HTTP 200)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cloud_.answer("/api/case", c.status, c.reply);
        const int before = log_.count("[API ERROR] /api/case:");
        const CloudReply reply = client_.send("/api/case", {{"participant_id", "ABCD"}});
        EXPECT_EQ(reply.outcome, c.outcome);
        EXPECT_FALSE(reply.result());
        EXPECT_FALSE(client_.api_request("/api/case", {{"participant_id", "ABCD"}}));
        EXPECT_TRUE(log_.has(c.log_part)) << log_.text();
        EXPECT_EQ(log_.count("[API ERROR] /api/case:"), before + 2);
    }
    // An error status with a JSON body still hands the body to the outbox.
    cloud_.answer("/api/case", 409, R"({"detail":"Recording already exists"})");
    EXPECT_EQ((*client_.send("/api/case", {}).body)["detail"], "Recording already exists");
    EXPECT_FALSE(log_.has(kKey));
}

TEST_F(CloudClientTest, UnreachableSilentAndUnsetServicesFailAsPassing) {
    // A listener that takes the connection but never answers: the short
    // injected read time-out ends the call.
    const CloudReply silent = client_.send("/api/never-answers", {});
    EXPECT_EQ(silent.outcome, CloudReply::Outcome::unreachable);
    EXPECT_TRUE(silent.may_pass());
    EXPECT_TRUE(log_.has("[API ERROR] /api/never-answers: "));

    // Nothing listens on port 1.
    const CloudClient closed("http://127.0.0.1:1", kKey, {std::chrono::milliseconds(500), std::chrono::milliseconds(500)});
    EXPECT_FALSE(closed.check_participation("0123456789abcdef"));
    EXPECT_TRUE(log_.has("[API ERROR] /api/check-participation: "));

    const CloudClient unset("", kKey);
    const CloudReply none = unset.send("/api/give-consent", {});
    EXPECT_TRUE(none.may_pass());
    EXPECT_TRUE(log_.has("[API ERROR] /api/give-consent: DO_API_URL is not set"));
    EXPECT_FALSE(log_.has(kKey));
}

TEST_F(CloudClientTest, QuietCallsLeaveNoLogLine) {
    cloud_.answer("/api/case", 500, "{}");
    EXPECT_FALSE(client_.send("/api/case", {}, true).ok());
    EXPECT_FALSE(log_.has("[API ERROR]"));
}

// A self-signed certificate for 127.0.0.1, made fresh for the test.
struct TestCertificate {
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;

    TestCertificate() {
        key = EVP_RSA_gen(2048);
        cert = X509_new();
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
        X509_gmtime_adj(X509_getm_notBefore(cert), -60);
        X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
        X509_set_pubkey(cert, key);
        X509_NAME* name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1,
                                   -1, 0);
        X509_set_issuer_name(cert, name);
        X509V3_CTX ctx;
        X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
        X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, "IP:127.0.0.1");
        X509_add_ext(cert, san, -1);
        X509_EXTENSION_free(san);
        X509_sign(cert, key, EVP_sha256());
    }
    ~TestCertificate() {
        X509_free(cert);
        EVP_PKEY_free(key);
    }
    TestCertificate(const TestCertificate&) = delete;
    TestCertificate& operator=(const TestCertificate&) = delete;

    void write_pem(const std::filesystem::path& file) const {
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
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread thread([&] { server.listen_after_bind(); });
    const std::string url = "https://127.0.0.1:" + std::to_string(port);
    const CloudTimeouts timeouts{std::chrono::milliseconds(2000), std::chrono::milliseconds(2000)};

    const CloudClient trusting(url, kKey, timeouts, ca_file.string());
    const auto accepted = trusting.save_consent("ABCD");
    ASSERT_TRUE(accepted) << log.text();
    EXPECT_EQ((*accepted)["ok"], true);
    EXPECT_EQ(received_key, kKey);

    // Not signed by an authority the client trusts: refused before anything is sent.
    received_key.clear();
    const CloudClient system_trust(url, kKey, timeouts);
    const CloudReply refused = system_trust.send("/api/give-consent", {{"participant_id", "ABCD"}});
    EXPECT_FALSE(refused.ok());
    EXPECT_TRUE(received_key.empty());
    EXPECT_TRUE(log.has("[API ERROR] /api/give-consent: SSLServerVerification (certificate: ")) << log.text();

    server.stop();
    thread.join();
}

}  // namespace
}  // namespace velkor
