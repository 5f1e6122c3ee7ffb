#pragma once
// Errors an endpoint throws to end one request with a JSON error reply
// {"status":"error","error":"..."}; the server then serves the next request.

#include <stdexcept>
#include <string>

namespace velkor {

// Unusable input: a body that is not a JSON object, a field of the wrong type. -> 400
struct BadRequest : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The endpoint needs the participant session and none exists yet. -> 409
struct NoSession : std::runtime_error {
    NoSession() : std::runtime_error("no participant session yet: open the study page first") {}
};

// An admin operation before a successful admin login. -> 403, the server's
// standard error reply (not JSON), nothing changed.
struct AdminRequired : std::runtime_error {
    AdminRequired() : std::runtime_error("Forbidden") {}
};

}  // namespace velkor
