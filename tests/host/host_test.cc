/*
 * Table-driven checks of how a port is read from a URL, how headless mode is requested and how the
 * local address is built.
 */
#include "host/host.h"

#include <gtest/gtest.h>
#include <stdlib.h>

namespace zc {
namespace {

TEST(Host, ParseUrlPort) {
  const struct {
    const char* url;
    uint16_t port;
  } cases[] = {
      {"http://127.0.0.1:19016/", 19016}, {"http://127.0.0.1:19017", 19017},
      {"http://127.0.0.1/", 19000},       {"127.0.0.1:8080/x", 8080},
      {"http://h: 42 /", 42},             {"http://h:0/", 19000},
      {"http://h:65536/", 19000},         {"http://h:abc/", 19000},
      {"http://h:-5/", 19000},            {"", 19000},
  };
  // 19000 is the fallback passed in: it comes back when the port is absent, not a number,
  // negative, zero or above 65535, while blanks around 42 are tolerated.
  for (const auto& c : cases) EXPECT_EQ(ParseUrlPort(c.url, 19000), c.port) << c.url;
}

TEST(Host, HeadlessSwitchesAndEnvironment) {
  const struct {
    std::vector<std::string> args;
    const char* env;  // null: unset
    bool headless;
  } cases[] = {
      {{}, nullptr, false},
      {{"--HEADLESS"}, nullptr, true},
      {{"  --server-only  "}, nullptr, true},
      {{"x", "--headless-server"}, nullptr, true},
      {{"--headless=1"}, nullptr, false},
      {{}, "1", true},
      {{}, " 1", false},
      {{}, "yes", false},
      {{}, "true", false},
      {{}, "", false},
  };
  for (const auto& c : cases) {
    // The variable belongs to the process and outlives a pass, so each row sets or clears it; a
    // "1" left behind would make the next row headless.
    if (c.env)
      setenv("QUORVI_HEADLESS", c.env, 1);
    else
      unsetenv("QUORVI_HEADLESS");
    EXPECT_EQ(IsHeadlessRequested(c.args), c.headless) << (c.env ? c.env : "(unset)");
  }
  unsetenv("QUORVI_HEADLESS");
}

TEST(Host, LocalUrlNamesLoopbackAndPort) {
  EXPECT_EQ(LocalUrl(19017), "http://127.0.0.1:19017/");
}

}  // namespace
}  // namespace zc
