// The suite manager in process: its shell assets, the dispatcher's contract (route table, 404s,
// the lenient body, the workstation-only rule), ping, QueryParam and the identity values.
#include "suite/core/quorvi_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "api/gzip.h"
#include "platform/files.h"
#include "platform/lan_address.h"
#include "suite/backup/backup_config.h"
#include "suite/core/suite_identity.h"
#include "suite/core/support_routes.h"
#include "support/fake_programs.h"
#include "support/make_request.h"
#include "support/temp_dir.h"

namespace zc {
namespace {

namespace fs = std::filesystem;

// Parent folders are made first because an ofstream does not create them. Binary mode keeps the CR
// LF pairs and zero bytes exactly as given, and the temporary stream closes at the end of the
// statement, so the file is complete before the next request reads it.
void WriteFile(const std::string& path, const std::string& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// A reply carries its bytes either behind source or in body. With a source, the whole range from 0
// to Size() is read into a string of its own, so the checks need not know which kind they got.
std::string BodyOf(const ApiReply& reply) {
  return reply.source ? std::string(reply.source->Read(0, reply.source->Size())) : reply.body;
}

// The application folder is a sub-folder, so that "../common" stays inside the test's folder.
class SuiteManagerTest : public ::testing::Test {
 protected:
  // The client defaults to loopback, which the manager treats as the workstation; pass a LAN
  // address to ask as a phone. An empty optional means the manager left the request to others,
  // which is different from a 404 reply.
  std::optional<ApiReply> Call(const std::string& method, const std::string& path,
                               const std::string& body = "",
                               const std::string& client = "127.0.0.1") {
    ApiRequest request = testing::MakeRequest(method, path, body, client);
    return suite_.HandleSuiteRequest(request);
  }

  // Declaration order matters: app_ and suite_ both use dir_.path() in their initialisers, and
  // destruction in reverse order takes the manager down before its folder. The path already ends
  // in a slash, so names are appended directly.
  testing::TempDir dir_;
  const std::string app_ = dir_.path() + "app/";
  // The padded names and the folder without a final slash exercise the constructor's tidying: "
  // Zarvo-Coop " has to come out as the slug "zarvo-coop", and " ZarvoCoop " keeps its capitals
  // but loses its spaces.
  TQuorviManager suite_{" Zarvo-Coop ", " ZarvoCoop ", dir_.path() + "app", 19016};
};

TEST_F(SuiteManagerTest, CreatesItsFoldersWithAPrivateDataFolder) {
  // No request has been sent yet, so the constructor alone must have made these folders.
  for (const char* folder : {"data", "updates", "backups"}) EXPECT_TRUE(fs::is_directory(app_ + folder));
  // Equality, not a test for the owner's bits, is what makes this check privacy: 0750 would also
  // let the owner in, but fails here.
  EXPECT_EQ(fs::status(app_ + "data").permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(suite_.AppSlug(), "zarvo-coop");
  EXPECT_EQ(suite_.AppName(), "ZarvoCoop");
}

TEST_F(SuiteManagerTest, ShellAssetsWithoutFilesFallBackToBuiltIns) {
  struct Case {
    const char* path;
    int status;
    const char* type;
    const char* body;  // a part of it
  } cases[] = {
      {"/favicon.ico", 200, "image/svg+xml", ">Q</text></svg>"},
      {"/app-icon.png", 404, "text/plain", ""},
      {"/quorvi-mobile-first.css", 200, "text/css; charset=utf-8", "/* quorvi-mobile-first.css not found */"},
      {"/quorvi-shell.js", 200, "application/javascript; charset=utf-8", "/* quorvi-shell not found */"},
      {"/quorvi-qr.js", 200, "application/javascript; charset=utf-8", "/* quorvi-qr not found */"},
      {"/quorvi-offline.js", 200, "application/javascript; charset=utf-8", "/* quorvi-offline not found */"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const std::optional<ApiReply> reply = Call("GET", c.path);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, c.status);
    EXPECT_EQ(reply->content_type, c.type);
    // An empty expectation needs its own branch, because find("") succeeds at position 0 of any
    // text and would let every body through.
    if (*c.body == 0) {
      EXPECT_EQ(BodyOf(*reply), "");
    } else {
      EXPECT_NE(BodyOf(*reply).find(c.body), std::string::npos);
    }
  }
  EXPECT_FALSE(Call("POST", "/quorvi-shell.js"));  // only GET serves assets
  // Asset paths match as a whole. One letter too many or a missing leading slash gives no reply at
  // all, not a built-in fallback.
  EXPECT_FALSE(Call("GET", "/quorvi-shell.jsx"));
  EXPECT_FALSE(Call("GET", "quorvi-qr.js"));
}

TEST_F(SuiteManagerTest, ShellAssetsComeFromUiThenCommonWithCrLfLines) {
  // The length 5 is passed because a string built from the bare literal would stop at the zero
  // byte and hold only four bytes.
  WriteFile(app_ + "ui/app-icon.png", std::string("\x89PNG\0", 5));
  // The script exists only in common, so it shows the fallback; the stylesheet is written to both
  // folders with different text, so it shows that ui wins.
  WriteFile(dir_.path() + "common/quorvi-shell.js", "let a = 1;\nlet b = 2;");
  WriteFile(dir_.path() + "common/quorvi-mobile-first.css", "common {}");
  WriteFile(app_ + "ui/quorvi-mobile-first.css", "body {}\r\n\r\np {}\n");

  // One PNG answers both paths, so the favicon's type changes from the built-in SVG's to image/png
  // once the file exists.
  for (const char* path : {"/favicon.ico", "/app-icon.png"}) {
    const std::optional<ApiReply> icon = Call("GET", path);
    EXPECT_EQ(icon->content_type, "image/png");
    EXPECT_EQ(BodyOf(*icon), std::string("\x89PNG\0", 5));
  }
  // Each line ends in exactly one CR LF. The script's last line had no line end and gains one; in
  // the stylesheet below, the existing "\r\n\r\n" is not doubled while the final "\n" becomes
  // "\r\n".
  EXPECT_EQ(BodyOf(*Call("GET", "/quorvi-shell.js")), "let a = 1;\r\nlet b = 2;\r\n");
  EXPECT_EQ(BodyOf(*Call("GET", "/quorvi-mobile-first.css")), "body {}\r\n\r\np {}\r\n");

  // A changed file is served anew; a client accepting gzip gets the same text compressed.
  WriteFile(app_ + "ui/quorvi-mobile-first.css", "body { color: red }\n");
  // Built by hand because Call has no way to pass headers.
  ApiRequest request;
  request.method = "GET";
  request.path = "/quorvi-mobile-first.css";
  request.headers = {{"Accept-Encoding", "gzip, deflate"}};
  const std::optional<ApiReply> gzip = suite_.HandleSuiteRequest(request);
  ASSERT_TRUE(gzip);
  // The expected bytes are made from the text with "\r\n", so line ends must be converted before
  // compression, not after.
  EXPECT_EQ(BodyOf(*gzip), GzipCompress("body { color: red }\r\n", 9));
}

TEST_F(SuiteManagerTest, RoutesMatchByExactMethodAndPath) {
  struct Case {
    const char* method;
    const char* path;
    int status;
  } cases[] = {
      {"POST", "/api/quorvi/info", 404},        // a GET route
      {"GET", "/api/quorvi/support-ticket", 404},  // a POST route
      {"GET", "/api/quorvi/no-such-thing", 404},
      {"GET", "/api/quorvi/sync/ping/", 404},
      {"get", "/api/quorvi/sync/ping", 404},
      {"GET", "/api/quorvi/sync/ping", 200},
  };
  // Inside the prefix every case must get a reply. A known path with the wrong method, a trailing
  // slash or a lower-case "get" is answered just like an unknown path, with 404 and not 405.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    const std::optional<ApiReply> reply = Call(c.method, c.path);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, c.status);
    if (c.status == 404) {
      EXPECT_EQ(reply->body, R"({"ok":false,"error":"Requested action is not available."})");
    }
  }
  // Everything outside "/api/quorvi/" is left to the static files and the ledger.
  for (const char* path : {"/", "/api/state", "/api/quorvi", "/api/quorvix/info"})
    EXPECT_FALSE(Call("GET", path)) << path;
}

TEST_F(SuiteManagerTest, PingNamesThePortReallyBound) {
  // The manager was constructed with 19016, so 19019 in both "port" and the phone link can only
  // come from this call.
  suite_.SetBoundPort(19019);
  const std::optional<ApiReply> reply = Call("GET", "/api/quorvi/sync/ping");
  // The address depends on the machine running the test, so it is asked for here. The rest of the
  // body is compared as text, which fixes the member order as well.
  const std::string lan = LanAddress();
  EXPECT_EQ(reply->body, R"({"ok":true,"appSlug":"zarvo-coop","appName":"ZarvoCoop","version":"1.2.0","machineId":")" +
                             suite_.MachineId() + R"(","port":19019,"lanPhoneURL":"http://)" + lan + R"(:19019/"})");
}

TEST_F(SuiteManagerTest, AMalformedBodyReadsAsAnEmptyObject) {
  // The list covers nothing, blanks, plain text, valid JSON that is not an object, an object cut
  // short and bytes that are not UTF-8. Each must end in the ordinary complaint about missing
  // fields with status 200, not in a parse error.
  for (const char* body : {"", "   ", "not json", "[1,2]", "\"text\"", "{\"name\":", "\xff\xfe"}) {
    SCOPED_TRACE(body);
    const std::optional<ApiReply> reply = Call("POST", "/api/quorvi/support-ticket", body);
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->body, R"({"ok":false,"error":"Please enter your name and describe how we can help."})");
  }
  EXPECT_FALSE(fs::exists(suite_.StorePath(kTicketsStore)));
}

TEST_F(SuiteManagerTest, OpenUrlIsForTheWorkstationOnlyAndOnlyForWebLinks) {
  const testing::FakePrograms fakes({"xdg-open"});
  // Copied into a string before setenv, since changing the variable may invalidate the pointer
  // getenv returned.
  const std::string old_path = std::getenv("PATH");
  // The fake folder has to be on the PATH before the first request, or an accepted link would
  // start a real browser.
  setenv("PATH", fakes.Path().c_str(), 1);

  const std::string refused = R"({"ok":false,"opened":false,"error":"Invalid or unsupported browser URL."})";
  // The scheme is compared without regard to case and outer spaces are trimmed. Other schemes are
  // refused, and so are web links containing quotes, backticks, "$(id)" or a line break.
  struct Case {
    std::string url;
    bool accepted;
  } cases[] = {
      {"  HTTPS://example.org/a?b=1&c=2  ", true},
      {"http://192.168.1.9:19016/", true},
      {"mailto:help@example.org", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"-https://x", false},
      {"https://example.org/\"onload", false},
      {"https://example.org/$(id)", false},
      {"https://example.org/`id`", false},
      {"https://example.org/'x'", false},
      {"https://example.org/a\nb", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    // Dumping through the JSON library escapes the quote and the line break, so the body stays
    // valid and the refusal concerns the link itself, not a malformed body.
    const std::optional<ApiReply> reply =
        Call("POST", "/api/quorvi/open-url", nlohmann::json{{"url", c.url}}.dump());
    EXPECT_EQ(reply->status, c.accepted ? 200 : 422);
    EXPECT_EQ(reply->body, c.accepted ? R"({"ok":true,"opened":true})" : refused);
  }
  // An ordinary web link, so only the client address can be the reason for 403; a bad link from
  // the workstation gets 422 instead.
  const std::optional<ApiReply> phone =
      Call("POST", "/api/quorvi/open-url", R"({"url":"https://example.org/"})", "192.168.1.40");
  EXPECT_EQ(phone->status, 403);
  EXPECT_EQ(phone->body,
            R"({"ok":false,"error":"This action is only available on the workstation itself. Turn on staff access to manage it from other devices."})");
  EXPECT_EQ(Call("GET", "/api/quorvi/sync/ping", "", "192.168.1.40")->status, 200);  // phones may read
  // Backups, credentials and staff are managed from the workstation too, and a refusal saves nothing.
  for (const char* path : {"/api/quorvi/integrations", "/api/quorvi/rbac/save", "/api/quorvi/backup/config",
                           "/api/quorvi/backup/run-now", "/api/quorvi/backup/restore",
                           "/api/quorvi/backup/pick-folder"})
    EXPECT_EQ(Call("POST", path, R"({"enabled":true,"passphrase":"maziwa-2026"})", "192.168.1.40")->status, 403)
        << path;
  // The config route was posted a passphrase above, so a missing file shows that the refusal came
  // before anything was written.
  EXPECT_FALSE(fs::exists(suite_.StorePath(kBackupConfigStore)));
  EXPECT_EQ(Call("GET", "/api/quorvi/backup/status", "", "192.168.1.40")->status, 200);
  // GET alone does not open a route to phones: backup status is readable from the LAN address,
  // this list is not.
  EXPECT_EQ(Call("GET", "/api/quorvi/sync/rejected", "", "192.168.1.40")->status, 403);  // phones' refused actions
  // A phone sends its queue of postings; pointing the push at another room stays here.
  EXPECT_EQ(Call("POST", "/api/quorvi/sync/import", R"({"actions":[]})", "192.168.1.40")->status, 200);
  EXPECT_EQ(Call("POST", "/api/quorvi/sync/cloud-now", "{}", "192.168.1.40")->status, 403);

  // Only the accepted links reached the browser, each as one argument.
  auto opened = fakes.WaitForCalls("xdg-open", 2);
  setenv("PATH", old_path.c_str(), 1);
  std::sort(opened.begin(), opened.end());  // the browsers start side by side
  EXPECT_EQ(opened, (std::vector<std::vector<std::string>>{{"HTTPS://example.org/a?b=1&c=2"},
                                                           {"http://192.168.1.9:19016/"}}));
}

TEST(QueryParam, TakesTheFirstMatchRawAndIgnoringCase) {
  // Pairs are separated by "&" alone, so "a=1;b=2" has no b. A pair is cut at its first "=", so
  // "a=x=y" gives "x=y". Nothing is decoded or trimmed: "%2D" and outer spaces stay. The whole
  // name must match, so "ab=1" does not answer for a. An absent name and a name without a value
  // both give an empty string.
  struct Case {
    const char* query;
    const char* name;
    const char* value;
  } cases[] = {
      {"_qrv_tok=QRV%2DA&x=1&_QRV_TOK=B", "_qrv_tok", "QRV%2DA"},
      {"_QRV_TOK=B&_qrv_tok=C", "_qrv_tok", "B"},
      {"a=1&b=2", "b", "2"},
      {"a=1&b", "b", ""},
      {"a=x=y", "a", "x=y"},
      {"a= spaced ", "a", " spaced "},
      {"a=1;b=2", "b", ""},
      {"", "a", ""},
      {"ab=1", "a", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(QueryParam(c.query, c.name), c.value) << c.query;
}

TEST(SuiteIdentity, MachineIdDependsOnEveryPartAndNeverChangesForTheSameParts) {
  // Pinned: the tag and the digest rule must never change, or every installation's id would.
  EXPECT_EQ(MachineIdFor("", "farmhost", "clerk", "", "/opt/zarvo/"), "QVM-E7463AF8AB3A");
  const std::string id = MachineIdFor("", "farmhost", "clerk", "", "/opt/zarvo/");
  EXPECT_NE(MachineIdFor("", "farmhost", "clerk", "", "/srv/zarvo/"), id);
  EXPECT_NE(MachineIdFor("", "farmhost2", "clerk", "", "/opt/zarvo/"), id);
  // The same words with "farmhost" moved from the second slot to the first. A rule that skipped
  // empty parts when joining them would give both the same id.
  EXPECT_NE(MachineIdFor("farmhost", "", "clerk", "", "/opt/zarvo/"), id);  // the slots count
  EXPECT_EQ(id.size(), 16u);
}

TEST(SuiteIdentity, ApiBaseUrlDropsOneTrailingSlash) {
  struct Case {
    const char* value;
    const char* base;
  } cases[] = {
      {"http://127.0.0.1:9/", "http://127.0.0.1:9"},
      {"  https://vendor.test//  ", "https://vendor.test/"},
      {"https://vendor.test\\", "https://vendor.test"},
      {"   ", kDefaultVendorBase},
  };
  for (const Case& c : cases) {
    // The variable changes within one process, so ApiBaseUrl has to read it anew at each call and
    // cannot keep the first value.
    setenv("QUORVI_API_BASE", c.value, 1);
    EXPECT_EQ(ApiBaseUrl(), c.base) << c.value;
  }
  // This also leaves later tests in the process without the last value of the loop.
  unsetenv("QUORVI_API_BASE");
  EXPECT_EQ(ApiBaseUrl(), kDefaultVendorBase);
}

TEST(LanAddress, PrefersTheDefaultRouteAndSkipsWhatPhonesCannotReach) {
  const std::vector<InterfaceAddress> machine = {
      {"lo", "127.0.0.1", true, true},
      {"docker0", "172.17.0.1", true, false},
      {"br-1a2b", "192.168.49.1", true, false},
      {"eth1", "172.32.0.5", true, false},  // public, despite "172."
      {"wlan0", "10.0.0.7", false, false},  // down
      {"eth0", "192.168.1.20", true, false},
      {"wlan1", "172.20.4.2", true, false},
  };
  // wlan1 carries the default route, so it wins although eth0 stands earlier in the list.
  EXPECT_EQ(ChooseLanAddress(machine, "wlan1"), "172.20.4.2");
  // A container bridge is passed over even when it carries the default route. The choice then goes
  // by list order: eth1 is out because the private 172 range ends at 172.31, wlan0 is down, and
  // eth0 is the first that remains.
  EXPECT_EQ(ChooseLanAddress(machine, "docker0"), "192.168.1.20");
  EXPECT_EQ(ChooseLanAddress(machine, ""), "192.168.1.20");
  EXPECT_EQ(ChooseLanAddress({machine[0], machine[1], machine[3]}, "eth1"), "127.0.0.1");
}

}  // namespace
}  // namespace zc
