/*
 * Carries the POST over cpp-httplib on Linux. It builds a client for the scheme-host-port text,
 * applies the time-outs and an optional CA file, and sends the body with the API key header. It
 * then either copies the status and body into the result or turns the library's error kind into
 * the shared log texts, so the log reads as on Windows.
 */
#include "study_server/cloud/cloud_transport.h"

#include <httplib.h>
#include <openssl/x509.h>

namespace velkor {

PostResult post_json(const PostRequest& request) {
    PostResult out;
    httplib::Client client(request.scheme_host_port);
    if (!client.is_valid()) {
        out.error = "not a usable address: " + request.scheme_host_port;
        return out;
    }
    client.set_connection_timeout(request.timeouts.connect);
    client.set_read_timeout(request.timeouts.read);
    // PostRequest carries no write time-out of its own, so the upload is bounded by the read
    // value.
    client.set_write_timeout(request.timeouts.read);
    if (!request.ca_cert_file.empty()) client.set_ca_cert_path(request.ca_cert_file);

    const httplib::Headers headers{{"X-API-Key", request.api_key}};
    const auto result = client.Post(request.path, headers, request.body, "application/json");
    if (!result) {
        const auto kind = result.error();
        std::string error = httplib::to_string(kind);
        if (kind == httplib::Error::SSLServerVerification)
            error += std::string(" (certificate: ") + X509_verify_cert_error_string(client.get_openssl_verify_result()) +
                     ")";
        if (kind == httplib::Error::Connection || kind == httplib::Error::ConnectionTimeout ||
            kind == httplib::Error::SSLConnection)
            error = unreachable_text(error, request.scheme_host_port);
        if (kind == httplib::Error::Read || kind == httplib::Error::Write)
            error = incomplete_reply_text(error, request.scheme_host_port);
        out.error = error;
        return out;
    }
    out.answered = true;
    out.status = result->status;
    out.body = result->body;
    return out;
}

}  // namespace velkor
