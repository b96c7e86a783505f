// Requests written out byte for byte, for tests of what the HTTP library itself would never send
// (odd methods, unencoded paths, broken framing).
#pragma once

#include <string>

namespace zc::testing {

// Sends raw bytes to 127.0.0.1:port and returns what the server answers: one response, or
// whatever arrived before it closed the connection (the socket stays open for writing, or the
// server would not answer). Empty when nothing could be sent.
std::string RawExchange(int port, const std::string& bytes);

// The status of the reply to such a request; 0 when none came.
int RawStatus(int port, const std::string& request);

}  // namespace zc::testing
