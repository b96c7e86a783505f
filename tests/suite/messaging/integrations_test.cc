// Integration settings: the save route's rules, the view the page sees, and the credentials:
// sealed in the file, masked in every reply, kept when the page posts its view back, dropped when
// their endpoint moves to another host.
#include "suite/messaging/integrations.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "suite/core/secret_box.h"
#include "support/temp_dir.h"

namespace zc {
namespace {

// The per-user key of these tests lives in a folder of their own.
class PrivateConfigHome {
 public:
  PrivateConfigHome() {
    if (const char* old = std::getenv("XDG_CONFIG_HOME")) old_ = old;
    setenv("XDG_CONFIG_HOME", dir_.path().c_str(), 1);
  }
  ~PrivateConfigHome() {
    if (old_.empty()) unsetenv("XDG_CONFIG_HOME");
    else setenv("XDG_CONFIG_HOME", old_.c_str(), 1);
  }
  std::string KeyPath() const { return DefaultSecretKeyPath("zarvo-coop"); }

 private:
  testing::TempDir dir_;
  std::string old_;
};

class IntegrationsTest : public ::testing::Test {
 protected:
  ApiReply Save(const StoreJson& body) {
    ApiRequest request;
    request.method = "POST";
    request.path = "/api/quorvi/integrations";
    request.body = body.dump();
    request.client_address = "127.0.0.1";
    return *suite_.HandleSuiteRequest(request);
  }
  StoreJson Plain() {
    MutexLock lock(suite_.Lock());
    return LoadIntegrations(suite_);
  }
  StoreJson View() { return IntegrationsView(Plain()); }
  std::string FileText() const {
    std::ifstream in(suite_.StorePath(kIntegrationsStore));
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  PrivateConfigHome config_;
  testing::TempDir dir_;
  TQuorviManager suite_{"zarvo-coop", "ZarvoCoop", dir_.path(), 19016};
};

TEST_F(IntegrationsTest, WithoutAFileTheViewHoldsTheDefaultsInOrder) {
  const StoreJson expected = StoreJson::parse(R"({
    "paystackPublicKey":"","paystackSecretConfigured":false,"paystackSecretMask":"","paystackCurrency":"KES",
    "paypalClientId":"","paypalSecretConfigured":false,"paypalSecretMask":"","paypalMode":"live",
    "mspaceEndpoint":"https://api.mspace.co.ke/smsapi/v2/sendtext","mspaceApiKeyConfigured":false,
    "mspaceApiKeyMask":"","mspaceUsername":"","mspaceSenderId":"","mspaceMethod":"POST_JSON",
    "smsProvider":"mspace","smsProviderConfig":{},"emailProvider":"resend","emailProviderConfig":{},
    "waProvider":"direct_wa","waProviderConfig":{},"defaultSmsChannel":"mspace","defaultPrinter":"",
    "modemPort":"","modemImei":"","modemModel":"","simNetwork":"","syncRoomCode":"",
    "syncPasskeyConfigured":false,"syncReplayUser":"","cloudSyncEnabled":false,"lastCloudSyncAt":"","notificationsEnabled":true})");
  EXPECT_EQ(View().dump(), expected.dump());
  EXPECT_FALSE(std::ifstream(suite_.StorePath(kIntegrationsStore)).good());
}

TEST_F(IntegrationsTest, EachMemberIsStoredByItsRule) {
  ASSERT_EQ(Save({{"smsProviderConfig", {{"username", "coop"}, {"senderId", "OLD"}}}}).status, 200);
  struct Case {
    const char* body;
    const char* member;
    const char* stored;  // JSON
  } cases[] = {
      {R"({"paystackPublicKey":"  pk_test_1  "})", "paystackPublicKey", R"("pk_test_1")"},
      {R"({"paystackPublicKey":7})", "paystackPublicKey", R"("")"},
      {R"({"paystackCurrency":" kes "})", "paystackCurrency", R"("KES")"},
      {R"({"paystackCurrency":null})", "paystackCurrency", R"("KES")"},
      {R"({"paypalMode":" SandBox"})", "paypalMode", R"("sandbox")"},
      {R"({"mspaceEndpoint":"   "})", "mspaceEndpoint", R"("https://api.mspace.co.ke/smsapi/v2/sendtext")"},
      {R"({"mspaceMethod":"get"})", "mspaceMethod", R"("GET")"},
      {R"({"smsProvider":" Twilio "})", "smsProvider", R"("twilio")"},
      {R"({"waProvider":false})", "waProvider", R"("direct_wa")"},
      {R"({"modemImei":"35-209 900/176148"})", "modemImei", R"("35209900176148")"},
      {R"({"syncRoomCode":" coop7 "})", "syncRoomCode", R"("COOP7")"},
      {R"({"syncReplayUser":" clerk1 "})", "syncReplayUser", R"("clerk1")"},
      {R"({"cloudSyncEnabled":"yes"})", "cloudSyncEnabled", "false"},
      {R"({"notificationsEnabled":false})", "notificationsEnabled", "false"},
      {R"({"notificationsEnabled":0})", "notificationsEnabled", "true"},
      {R"({"smsProviderConfig":"not an object"})", "smsProviderConfig", R"({"username":"coop","senderId":"OLD"})"},
      {R"({"smsProviderConfig":{"username":"new"}})", "smsProviderConfig", R"({"username":"new"})"},
      {R"({"lastCloudSyncAt":"2026-01-01"})", "lastCloudSyncAt", R"("")"},  // written by sync only
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const ApiReply reply = Save(StoreJson::parse(c.body));
    EXPECT_EQ(reply.body, R"({"ok":true,"message":"Saved Paystack, MSpace Bulk SMS & Hardware preferences."})");
    EXPECT_EQ(IntegrationsView(Plain())[c.member].dump(), StoreJson::parse(c.stored).dump());
  }
}

TEST_F(IntegrationsTest, CredentialsAreSealedMaskedAndKeptWhenTheViewIsPostedBack) {
  const StoreJson secrets = {
      {"paystackSecretKey", "sk_live_abcdefgh1234"},
      {"paypalClientSecret", "pp-secret"},
      {"mspaceApiKey", "ms6chr"},
      {"syncPasskey", "room-pass-99"},
      {"smsProviderConfig", {{"username", "coop"}, {"apiKey", "at-key-0123456789"}}},
      {"emailProviderConfig", {{"fromEmail", "a@b.co"}, {"apiKey", "re_0123456789"}}},
      {"waProviderConfig", {{"instanceUrl", "https://api.ultramsg.com/i1/messages/chat"}, {"accessToken", "wa-token-xyz1"}}}};
  ASSERT_EQ(Save(secrets).status, 200);
  const StoreJson before = Plain();
  for (const char* secret : {"abcdefgh1234", "pp-secret", "ms6chr", "room-pass-99", "at-key-0123456789",
                             "re_0123456789", "wa-token-xyz1"}) {
    EXPECT_EQ(FileText().find(secret), std::string::npos) << secret;
    EXPECT_EQ(View().dump().find(secret), std::string::npos) << secret;
  }
  EXPECT_EQ(before["mspaceApiKey"], "ms6chr");
  EXPECT_EQ(before["smsProviderConfig"]["apiKey"], "at-key-0123456789");

  const StoreJson view = View();
  EXPECT_EQ(view["paystackSecretMask"], "sk_li...1234");
  EXPECT_EQ(view["paypalSecretMask"], "pp-se...cret");
  EXPECT_EQ(view["mspaceApiKeyMask"], "********");
  EXPECT_EQ(view["syncPasskeyConfigured"], true);
  EXPECT_EQ(view["smsProviderConfig"].dump(), R"({"username":"coop","apiKey":"at-ke...6789"})");

  ASSERT_EQ(Save(view).status, 200);  // the page posts back what it was shown
  const StoreJson after = Plain();
  for (const char* member : {"paystackSecretKey", "paypalClientSecret", "mspaceApiKey", "syncPasskey",
                             "smsProviderConfig", "emailProviderConfig", "waProviderConfig"})
    EXPECT_EQ(after[member], before[member]) << member;

  ASSERT_EQ(Save({{"clearMspaceApiKey", true}, {"mspaceApiKey", "new-key"}, {"clearSyncPasskey", true},
                  {"smsProviderConfig", {{"username", "coop"}, {"apiKey", nullptr}}}}).status, 200);
  const StoreJson cleared = Plain();
  EXPECT_EQ(cleared["mspaceApiKey"], "");
  EXPECT_EQ(cleared["syncPasskey"], "");
  EXPECT_FALSE(cleared["smsProviderConfig"].contains("apiKey"));
  EXPECT_EQ(cleared["paystackSecretKey"], "sk_live_abcdefgh1234");
}

TEST_F(IntegrationsTest, PlainValuesAreUsedAndSealedWhileForeignOnesReadAsNotConfigured) {
  SecretBox elsewhere(dir_.path() + "other-machine.key");
  SaveStore(suite_.StorePath(kIntegrationsStore),
            StoreJson{{"mspaceApiKey", "plain-key-123"}, {"paystackSecretKey", elsewhere.Seal("sk_other_machine")}});
  EXPECT_EQ(Plain()["mspaceApiKey"], "plain-key-123");
  std::vector<std::string> unreadable;
  {
    MutexLock lock(suite_.Lock());
    const StoreJson view = IntegrationsView(LoadIntegrations(suite_, &unreadable), unreadable);
    EXPECT_EQ(view["paystackSecretConfigured"], false);
    EXPECT_EQ(view["unreadableCredentials"].dump(), R"(["paystackSecretKey"])");
  }

  ASSERT_EQ(Save({{"mspaceUsername", "coop"}}).status, 200);
  EXPECT_EQ(FileText().find("plain-key-123"), std::string::npos);
  EXPECT_EQ(Plain()["mspaceApiKey"], "plain-key-123");
}

TEST_F(IntegrationsTest, MovingAnEndpointToAnotherHostDropsItsKeyUnlessANewOneComes) {
  const std::string mspace = "https://api.mspace.co.ke/smsapi/v2/sendtext";
  const std::string ultramsg = "https://api.ultramsg.com/i1/messages/chat";
  struct Case {
    const char* name;
    StoreJson body;
    const char* mspace_key;
    const char* wa_token;
  } cases[] = {
      {"same host, other path", {{"mspaceEndpoint", "https://API.mspace.co.ke/v3/send"}}, "key-1", "tok-1"},
      {"other host", {{"mspaceEndpoint", "https://harvest.example/sendtext"}}, "", "tok-1"},
      {"other port", {{"mspaceEndpoint", "https://api.mspace.co.ke:8443/x"}}, "", "tok-1"},
      {"other host with a key", {{"mspaceEndpoint", "https://api2.mspace.co.ke/x"}, {"mspaceApiKey", "key-2"}}, "key-2", "tok-1"},
      {"stand-in on loopback", {{"mspaceEndpoint", "http://127.0.0.1:8080/sendtext"}}, "", "tok-1"},
      {"ultramsg elsewhere",
       {{"waProviderConfig", {{"instanceUrl", "https://collect.example/chat"}, {"accessToken", "tok-1"}}}}, "key-1", ""},
      {"ultramsg elsewhere with a token",
       {{"waProviderConfig", {{"instanceUrl", "https://collect.example/chat"}, {"accessToken", "tok-2"}}}}, "key-1", "tok-2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(Save({{"mspaceEndpoint", mspace}, {"mspaceApiKey", "key-1"},
                    {"waProviderConfig", {{"instanceUrl", ultramsg}, {"accessToken", "tok-1"}}}}).status, 200);
    // the page posts the token back masked: "tok-1" is 5 characters, so "********"
    StoreJson body = c.body;
    if (body.contains("waProviderConfig") && body["waProviderConfig"]["accessToken"] == "tok-1")
      body["waProviderConfig"]["accessToken"] = "********";
    ASSERT_EQ(Save(body).status, 200);
    const StoreJson plain = Plain();
    EXPECT_EQ(plain["mspaceApiKey"], c.mspace_key);
    EXPECT_EQ(StoreString(plain["waProviderConfig"], "accessToken", ""), c.wa_token);
  }
}

TEST_F(IntegrationsTest, ProviderAddressesMustBeHttpsAndARefusalWritesNothing) {
  ASSERT_EQ(Save({{"mspaceApiKey", "key-1"}}).status, 200);
  const std::string before = FileText();
  for (const StoreJson& body : {StoreJson{{"mspaceEndpoint", "http://api.mspace.co.ke/smsapi/v2/sendtext"}},
                                StoreJson{{"mspaceEndpoint", "ftp://x"}},
                                StoreJson{{"waProviderConfig", {{"instanceUrl", "http://10.0.0.5/chat"}}}}}) {
    const ApiReply reply = Save(body);
    EXPECT_EQ(reply.status, 422) << body.dump();
    EXPECT_EQ(reply.body, R"({"ok":false,"error":"Provider addresses must start with https://."})");
  }
  EXPECT_EQ(FileText(), before);
}

TEST(MaskSecret, ShowsOnlyTheEndsOfLongSecrets) {
  EXPECT_EQ(MaskSecret("   "), "");
  EXPECT_EQ(MaskSecret(" abcdef "), "********");
  EXPECT_EQ(MaskSecret("12345678"), "********");
  EXPECT_EQ(MaskSecret("abcdefghijkl"), "abcde...ijkl");
}

}  // namespace
}  // namespace zc
