/*
 * Runs a table of Host and Origin pairs through one guard built for a named machine, checking that
 * a foreign host is refused whatever the origin and that a given origin must name the same host
 * and port.
 */
#include "api/origin_guard.h"

#include <gtest/gtest.h>

namespace zc {
namespace {

TEST(OriginGuard, AcceptsOwnHostsAndSameOriginOnly) {
  // The name is given in mixed case, so the "scale-pc:19017" row also shows that matching ignores
  // case.
  const OriginGuard guard("Scale-PC");
  using O = std::optional<std::string_view>;
  const struct {
    // An absent header is nullopt, which differs from the literal origin "null": the first can
    // pass, the second is refused.
    O host, origin;
    bool allowed;
  } cases[] = {
      {"127.0.0.1:19016", std::nullopt, true},
      {"192.168.1.20:19016", std::nullopt, true},  // a phone on the LAN
      {"localhost:19016", std::nullopt, true},
      {"LOCALHOST", std::nullopt, true},
      {"scale-pc:19017", std::nullopt, true},
      {"Scale-PC.local:19016", std::nullopt, true},
      {"[::1]:19016", std::nullopt, true},
      {std::nullopt, std::nullopt, true},          // curl with HTTP/1.0
      {"evil.example:19016", std::nullopt, false},  // DNS rebinding
      {"scale-pc.evil.example", std::nullopt, false},
      {"127.0.0.1:abc", std::nullopt, false},
      {"127.0.0.1:19016", "http://127.0.0.1:19016", true},
      {"localhost:19016", "http://LOCALHOST:19016", true},
      {"127.0.0.1", "http://127.0.0.1", true},
      {"127.0.0.1:80", "http://127.0.0.1", true},
      {"127.0.0.1:19016", "http://evil.example", false},  // cross-site post
      {"127.0.0.1:19016", "http://127.0.0.1:19017", false},
      {"127.0.0.1:19016", "http://localhost:19016", false},
      {"127.0.0.1:19016", "null", false},
      {"127.0.0.1:19016", "https://127.0.0.1:19016", true},
      {std::nullopt, "http://127.0.0.1:19016", false},
  };
  // The pair is printed because the expectation alone would not tell which row failed.
  for (const auto& c : cases)
    EXPECT_EQ(guard.Allows(c.host, c.origin), c.allowed)
        << (c.host ? *c.host : "(no host)") << " / " << (c.origin ? *c.origin : "(no origin)");
}

}  // namespace
}  // namespace zc
