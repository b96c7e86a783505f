// The messaging routes against the provider stand-in over HTTPS: the exact request each
// provider form receives, the replies and SMS log entries, refusals that send nothing, failed
// and odd provider replies, and provider requests filed as support tickets.
#include "suite/messaging/messaging_routes.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/base64.h"
#include "platform/text.h"
#include "suite/core/json_store.h"
#include "suite/core/quorvi_manager.h"
#include "suite/core/suite_identity.h"
#include "suite/messaging/integrations.h"
#include "suite/messaging/mspace.h"
#include "suite/messaging/sms_log.h"
#include "suite/messaging/sms_providers.h"
#include "support/standin_process.h"
#include "support/temp_dir.h"

namespace zc {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

constexpr const char* kProviderHosts[] = {
    "api.africastalking.com", "api.sandbox.africastalking.com", "api.twilio.com",
    "rest.nexmo.com",         "rest.clicksend.com",             "api.resend.com",
    "api.sendgrid.com",       "api.brevo.com",                  "api.mailgun.net",
    "api.postmarkapp.com",    "graph.facebook.com",             "api.ultramsg.com",
};

constexpr const char* kAppName = "ZarvoCoop \xE2\x80\x94 Dairy";
constexpr const char* kPhone = "+254 700-000 001";
constexpr const char* kText = "Hi & bye";

std::string Basic(const std::string& pair) { return "Basic " + Base64Encode(pair); }

ApiReply PostTo(TQuorviManager& suite, const std::string& path, const StoreJson& body) {
  ApiRequest request;
  request.method = "POST";
  request.path = path;
  request.body = body.dump();
  request.client_address = "127.0.0.1";
  return *suite.HandleSuiteRequest(request);
}

// Saves the members over the stored settings (credentials sealed as the save route would).
void Configure(TQuorviManager& suite, const StoreJson& members) {
  MutexLock lock(suite.Lock());
  StoreJson settings = LoadIntegrations(suite);
  for (const auto& [key, value] : members.items()) settings[key] = value;
  SaveIntegrations(suite, settings);
}

StoreJson SmsLogOf(TQuorviManager& suite) {
  return ReadStore(suite.StorePath(kSmsLogStore), StoreJson::array());
}

class MessagingRoutesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    standin_ = new testing::ProviderStandinProcess(
        std::vector<std::string>(std::begin(kProviderHosts), std::end(kProviderHosts)));
    std::string connect_to;
    for (const char* host : kProviderHosts)
      connect_to += std::string(host) + ":443:127.0.0.1:" + std::to_string(standin_->https_port()) + ",";
    setenv("QUORVI_TEST_CONNECT_TO", connect_to.c_str(), 1);
    setenv("QUORVI_TEST_CA_FILE", standin_->ca_file().c_str(), 1);
    setenv("QUORVI_MSPACE_URL", (standin_->HttpsBaseUrl() + "/smsapi/v2/sendtext/").c_str(), 1);
  }
  static void TearDownTestSuite() {
    for (const char* name : {"QUORVI_TEST_CONNECT_TO", "QUORVI_TEST_CA_FILE", "QUORVI_MSPACE_URL"})
      unsetenv(name);
    delete standin_;
    standin_ = nullptr;
  }
  void SetUp() override { standin_->Reset(); }

  ApiReply Post(const std::string& path, const StoreJson& body) { return PostTo(suite_, path, body); }
  void Configure(const StoreJson& members) { zc::Configure(suite_, members); }
  StoreJson Settings() {
    MutexLock lock(suite_.Lock());
    return LoadIntegrations(suite_);
  }
  StoreJson SmsLog() { return SmsLogOf(suite_); }
  nlohmann::json Received() { return standin_->Requests(); }

  static testing::ProviderStandinProcess* standin_;
  testing::TempDir dir_;
  TQuorviManager suite_{"zarvo-coop", kAppName, dir_.path(), 19016};
};

testing::ProviderStandinProcess* MessagingRoutesTest::standin_ = nullptr;

// The value of the first header of that name (any case), or nothing.
std::optional<std::string> HeaderOf(const nlohmann::json& request, const std::string& name) {
  for (const auto& header : request["headers"])
    if (EqualsIgnoreCase(header[0].get<std::string>(), name)) return header[1].get<std::string>();
  return std::nullopt;
}

StoreJson Parsed(const ApiReply& reply) { return StoreJson::parse(reply.body); }

const StoreJson kMspace = {{"mspaceApiKey", "mk-123"}, {"mspaceUsername", "coop"}, {"mspaceSenderId", "ZARVO"}};

StoreJson MspaceWith(const char* method) {
  StoreJson settings = kMspace;
  settings["mspaceMethod"] = method;
  return settings;
}

TEST_F(MessagingRoutesTest, EachProviderFormSendsItsPinnedRequest) {
  const std::string ok_111 =
      R"({"ok":true,"channel":"mspace","sentCount":1,"totalCount":1,"mspaceResponse":{"message":[{"status":111}]},)"
      R"("message":"MSpace Bulk SMS v2 dispatched: 1/1 recipient(s) confirmed (status 111)."})";
  const std::string at_form = "username=coopke&to=%2B254%20700-000%20001&message=Hi%20%26%20bye";
  struct Case {
    const char* name;
    StoreJson settings;
    const char* route;
    StoreJson body;
    const char* host;
    const char* method;
    std::string path;
    Headers headers;  // "-" as a value: the header must be absent
    std::string sent;
    std::string reply;
  };
  const StoreJson sms = {{"recipient", kPhone}, {"message", kText}};
  const StoreJson email = {{"channel", "email"}, {"recipient", "farmer@example.com"},
                           {"subject", "Receipt"}, {"message", kText}};
  const StoreJson wa = {{"channel", "whatsapp"}, {"recipient", kPhone}, {"message", kText}};
  const StoreJson email_config = {{"apiKey", "em-key"}, {"fromEmail", "coop@example.com"}, {"fromName", "Coop"}};
  auto with = [](StoreJson body, const char* key, const char* value) {
    body[key] = value;
    return body;
  };
  const std::vector<Case> cases = {
      {"mspace json", MspaceWith("post_json"), "/api/quorvi/sms/send",
       {{"recipients", "254700000001"}, {"message", kText}}, "localhost", "POST", "/smsapi/v2/sendtext",
       {{"apikey", "mk-123"}, {"Content-Type", "application/json"}, {"Accept", "application/json"}},
       R"({"username":"coop","senderId":"ZARVO","recipient":"254700000001","message":"Hi & bye"})", ok_111},
      {"mspace xml", MspaceWith("POST_XML"), "/api/quorvi/sms/send",
       {{"recipient", "2547<1>"}, {"message", "Tom's \"milk\" & <cream>"}}, "localhost", "POST",
       "/smsapi/v2/sendtext",
       {{"apikey", "mk-123"}, {"Content-Type", "application/xml"}, {"Accept", "application/xml"}},
       "<sms><username>coop</username><senderId>ZARVO</senderId><recipient>2547&lt;1&gt;</recipient>"
       "<message>Tom&apos;s &quot;milk&quot; &amp; &lt;cream&gt;</message></sms>",
       ok_111},
      {"mspace get", MspaceWith("get"), "/api/quorvi/sms/send",
       {{"recipient", "+254700000001,+2547 0/1?#"}, {"message", kText}, {"mspaceUsername", "co op"}},
       "localhost", "GET",
       "/smsapi/v2/sendtext/apikey=mk-123/username=co%20op/senderId=ZARVO/"
       "recipient=+254700000001,+2547%200%2F1%3F%23/message=Hi%20%26%20bye",
       {{"apikey", "-"}, {"Content-Type", "-"}, {"Accept", "application/json"}}, "", ok_111},
      {"africa's talking", {{"smsProvider", "africastalking"},
                            {"smsProviderConfig", {{"username", "coopke"}, {"apiKey", "at-key"}, {"senderId", "ZARVO"}}}},
       "/api/quorvi/messaging/send", sms, "api.africastalking.com", "POST", "/version1/messaging",
       {{"apiKey", "at-key"}, {"Content-Type", "application/x-www-form-urlencoded"}, {"Accept", "application/json"}},
       at_form + "&from=ZARVO", R"({"ok":true,"message":"SMS sent via Africa's Talking!"})"},
      {"africa's talking sandbox", {{"smsProviderConfig", {{"username", "SandBox"}, {"apiKey", "at-key"}}}},
       "/api/quorvi/messaging/send", with(sms, "provider", " AfricasTalking "),
       "api.sandbox.africastalking.com", "POST", "/version1/messaging", {{"apiKey", "at-key"}},
       "username=SandBox&to=%2B254%20700-000%20001&message=Hi%20%26%20bye",
       R"({"ok":true,"message":"SMS sent via Africa's Talking!"})"},
      {"twilio", {{"smsProvider", "twilio"},
                  {"smsProviderConfig", {{"accountSid", "AC123"}, {"authToken", "tw-token"}, {"fromNumber", "+15550001"}}}},
       "/api/quorvi/messaging/send", sms, "api.twilio.com", "POST", "/2010-04-01/Accounts/AC123/Messages.json",
       {{"Authorization", Basic("AC123:tw-token")}, {"Content-Type", "application/x-www-form-urlencoded"}},
       "To=%2B254%20700-000%20001&From=%2B15550001&Body=Hi%20%26%20bye",
       R"({"ok":true,"message":"SMS sent via Twilio!"})"},
      {"vonage", {{"smsProvider", "vonage"}, {"smsProviderConfig", {{"apiKey", "vk"}, {"apiSecret", "vs"}}}},
       "/api/quorvi/messaging/send", sms, "rest.nexmo.com", "POST", "/sms/json",
       {{"Authorization", "-"}, {"Content-Type", "application/json"}, {"Accept", "application/json"}},
       R"({"api_key":"vk","api_secret":"vs","from":"ZarvoCoop","to":"254700000001","text":"Hi & bye"})",
       R"({"ok":true,"message":"SMS sent via Vonage!"})"},
      {"clicksend", {{"smsProvider", "clicksend"}, {"smsProviderConfig", {{"username", "cs-user"}, {"apiKey", "cs-key"}}}},
       "/api/quorvi/messaging/send", with(sms, "message", "Say \"hi\""), "rest.clicksend.com", "POST",
       "/v3/sms/send", {{"Authorization", Basic("cs-user:cs-key")}, {"Content-Type", "application/json"}},
       R"({"messages":[{"source":"quorvi","body":"Say \"hi\"","to":"+254 700-000 001"}]})",
       R"({"ok":true,"message":"SMS sent via ClickSend!"})"},
      {"resend by default, display name and subject",
       {{"emailProviderConfig", {{"apiKey", "re-key"}, {"fromEmail", "coop@example.com"}}}},
       "/api/quorvi/messaging/send", {{"channel", "EMAIL"}, {"recipient", "farmer@example.com"}, {"message", kText}},
       "api.resend.com", "POST", "/emails",
       {{"Authorization", "Bearer re-key"}, {"Content-Type", "application/json"}, {"Accept", "application/json"}},
       std::string(R"({"from":")") + kAppName + R"( <coop@example.com>","to":["farmer@example.com"],"subject":")" +
           kAppName + R"( Notification","text":"Hi & bye"})",
       R"({"ok":true,"message":"Email sent cleanly!"})"},
      {"sendgrid", {{"emailProvider", "sendgrid"}, {"emailProviderConfig", email_config}},
       "/api/quorvi/messaging/send", email, "api.sendgrid.com", "POST", "/v3/mail/send",
       {{"Authorization", "Bearer em-key"}},
       R"({"personalizations":[{"to":[{"email":"farmer@example.com"}]}],"from":{"email":"coop@example.com","name":"Coop"},)"
       R"("subject":"Receipt","content":[{"type":"text/plain","value":"Hi & bye"}]})",
       R"({"ok":true,"message":"Email sent cleanly!"})"},
      {"brevo", {{"emailProviderConfig", email_config}}, "/api/quorvi/messaging/send",
       with(email, "provider", "brevo"), "api.brevo.com", "POST", "/v3/smtp/email",
       {{"api-key", "em-key"}, {"Authorization", "-"}},
       R"({"sender":{"email":"coop@example.com","name":"Coop"},"to":[{"email":"farmer@example.com"}],)"
       R"("subject":"Receipt","textContent":"Hi & bye"})",
       R"({"ok":true,"message":"Email sent cleanly!"})"},
      {"mailgun", {{"emailProvider", "mailgun"}, {"emailProviderConfig", {{"apiKey", "em-key"}, {"fromEmail", "coop@example.com"},
                                                                          {"fromName", "Coop"}, {"domain", "mg.example.com"}}}},
       "/api/quorvi/messaging/send", email, "api.mailgun.net", "POST", "/v3/mg.example.com/messages",
       {{"Authorization", Basic("api:em-key")}, {"Content-Type", "application/x-www-form-urlencoded"}},
       "from=Coop%20%3Ccoop%40example.com%3E&to=farmer%40example.com&subject=Receipt&text=Hi%20%26%20bye",
       R"({"ok":true,"message":"Email sent cleanly!"})"},
      {"postmark", {{"emailProvider", "postmark"}, {"emailProviderConfig", email_config}},
       "/api/quorvi/messaging/send", email, "api.postmarkapp.com", "POST", "/email",
       {{"X-Postmark-Server-Token", "em-key"}},
       R"({"From":"coop@example.com","To":"farmer@example.com","Subject":"Receipt","TextBody":"Hi & bye"})",
       R"({"ok":true,"message":"Email sent cleanly!"})"},
      {"meta cloud", {{"waProvider", "meta_cloud"}, {"waProviderConfig", {{"phoneNumberId", "10987"}, {"accessToken", "meta-token"}}}},
       "/api/quorvi/messaging/send", wa, "graph.facebook.com", "POST", "/v21.0/10987/messages",
       {{"Authorization", "Bearer meta-token"}, {"Content-Type", "application/json"}},
       R"({"messaging_product":"whatsapp","to":"254700000001","type":"text","text":{"body":"Hi & bye"}})",
       R"({"ok":true,"message":"WhatsApp message sent!"})"},
      {"twilio whatsapp", {{"waProvider", "twilio_wa"},
                           {"waProviderConfig", {{"accountSid", "AC9"}, {"authToken", "t"}, {"fromNumber", "+15550002"}}}},
       "/api/quorvi/messaging/send", wa, "api.twilio.com", "POST", "/2010-04-01/Accounts/AC9/Messages.json",
       {{"Authorization", Basic("AC9:t")}},
       "To=whatsapp%3A%2B254700000001&From=whatsapp%3A%2B15550002&Body=Hi%20%26%20bye",
       R"({"ok":true,"message":"WhatsApp message sent!"})"},
      {"twilio whatsapp, prefixed numbers pass", {{"waProviderConfig", {{"accountSid", "AC9"}, {"authToken", "t"},
                                                                        {"fromNumber", "whatsapp:+1555"}}}},
       "/api/quorvi/messaging/send", with(with(wa, "provider", "twilio_wa"), "recipient", "whatsapp:+2547 1"),
       "api.twilio.com", "POST", "/2010-04-01/Accounts/AC9/Messages.json", {},
       "To=whatsapp%3A%2B2547%201&From=whatsapp%3A%2B1555&Body=Hi%20%26%20bye",
       R"({"ok":true,"message":"WhatsApp message sent!"})"},
      {"ultramsg", {{"waProvider", "ultramsg"},
                    {"waProviderConfig", {{"instanceUrl", "https://api.ultramsg.com/instance1/messages/chat"},
                                          {"accessToken", "um-token"}}}},
       "/api/quorvi/messaging/send", wa, "api.ultramsg.com", "POST", "/instance1/messages/chat",
       {{"Authorization", "Bearer um-token"}, {"Content-Type", "application/json"}},
       R"({"token":"um-token","to":"+254 700-000 001","body":"Hi & bye"})",
       R"({"ok":true,"message":"WhatsApp message sent!"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    TQuorviManager suite("zarvo-coop", kAppName, dir.path(), 19016);
    zc::Configure(suite, c.settings);
    standin_->Reset();
    const ApiReply reply = PostTo(suite, c.route, c.body);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, c.reply);

    const nlohmann::json received = Received();
    ASSERT_EQ(received.size(), 1u);
    const nlohmann::json& sent = received[0];
    EXPECT_EQ(sent["method"], c.method);
    EXPECT_EQ(sent["path"], c.path);
    EXPECT_EQ(sent["query"], "");
    EXPECT_EQ(HeaderOf(sent, "Host").value_or("").substr(0, std::string(c.host).size()), c.host);
    for (const auto& [name, value] : c.headers) {
      if (value == "-") EXPECT_FALSE(HeaderOf(sent, name).has_value()) << name;
      else EXPECT_EQ(HeaderOf(sent, name).value_or("(none)"), value) << name;
    }
    EXPECT_EQ(sent["body"], c.sent);

    const StoreJson log = SmsLogOf(suite);
    if (std::string(c.host) == "localhost") {
      ASSERT_EQ(log.size(), 1u);
      EXPECT_EQ(log[0]["channel"], "MSpace Bulk SMS v2");
      EXPECT_EQ(log[0]["status"], "Sent (111)");
      EXPECT_EQ(log[0]["summary"], "1/1 message(s) accepted by MSpace v2");
      EXPECT_EQ(log[0]["recipients"], 1);
    } else {
      EXPECT_TRUE(log.empty());
    }
  }
}

TEST_F(MessagingRoutesTest, MspaceRepliesGiveTheirCountsTextsAndLogEntries) {
  Configure(kMspace);
  const std::string long_text = std::string(239, 'a') + "\xC3\xA9" + "bcd";  // é straddles byte 240
  struct Case {
    const char* name;
    int standin_status;
    std::string standin_body;
    int status;
    std::string reply;
    const char* log_status;
    const char* log_summary;
    int log_recipients;
  } cases[] = {
      {"one of two accepted", 200, R"({"message":[{"status":111},{"status":112}]})", 200,
       R"({"ok":true,"channel":"mspace","sentCount":1,"totalCount":2,"mspaceResponse":{"message":[{"status":111},{"status":112}]},)"
       R"("message":"MSpace Bulk SMS v2 dispatched: 1/2 recipient(s) confirmed (status 111)."})",
       "Sent (111)", "1/2 message(s) accepted by MSpace v2", 2},
      {"none accepted (a text status is not 111)", 200, R"({"message":[{"status":"111"}]})", 200,
       R"({"ok":false,"channel":"mspace","sentCount":0,"totalCount":1,"mspaceResponse":{"message":[{"status":"111"}]},)"
       R"("message":"MSpace Bulk SMS v2 dispatched: 0/1 recipient(s) confirmed (status 111)."})",
       "Rejected", "0/1 message(s) accepted by MSpace v2", 1},
      {"plain text, cut on a character boundary", 200, long_text, 200,
       R"({"ok":true,"channel":"mspace","message":"Message sent via MSpace.","raw":")" + std::string(239, 'a') +
           "\xC3\xA9\"}",
       "Dispatched", "MSpace response received", 1},
      {"refused", 401, R"({"error":"bad key"})", 502,
       R"({"ok":false,"httpStatus":401,"error":"Could not send via MSpace (error 401). Check your Username, Secret Key, and Sender ID."})",
       "Failed (HTTP 401)", "Check endpoint URL, lowercase apikey header, username & senderId.", 1},
      {"server error", 500, "oops", 502,
       R"({"ok":false,"httpStatus":500,"error":"Could not send via MSpace (error 500). Check your Username, Secret Key, and Sender ID."})",
       "Failed (HTTP 500)", "Check endpoint URL, lowercase apikey header, username & senderId.", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    standin_->SetMode({{"status", c.standin_status}, {"body", c.standin_body}, {"content_type", "text/plain"}});
    const ApiReply reply = Post("/api/quorvi/sms/send", {{"recipient", "254700000001"}, {"message", kText}});
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body, c.reply);
    const StoreJson entry = SmsLog().at(0);
    EXPECT_EQ(entry["status"], c.log_status);
    EXPECT_EQ(entry["summary"], c.log_summary);
    EXPECT_EQ(entry["recipients"], c.log_recipients);
  }
}

TEST_F(MessagingRoutesTest, OtherProvidersJudgeTheHttpStatusAlone) {
  Configure({{"smsProviderConfig", {{"accountSid", "AC1"}, {"authToken", "t"}, {"fromNumber", "+1"}}},
             {"emailProviderConfig", {{"apiKey", "k"}, {"fromEmail", "a@b.c"}}},
             {"waProviderConfig", {{"phoneNumberId", "1"}, {"accessToken", "t"}}}});
  struct Case {
    const char* name;
    int standin_status;
    const char* standin_body;
    StoreJson body;
    int status;
    std::string reply;
  } cases[] = {
      {"twilio 500", 500, "{}", {{"provider", "twilio"}, {"recipient", "1"}, {"message", "m"}}, 502,
       R"({"ok":false,"error":"Could not send via Twilio (code 500). Please check your settings."})"},
      {"resend 401", 401, "{}", {{"channel", "email"}, {"recipient", "x@y.z"}, {"message", "m"}}, 502,
       R"({"ok":false,"error":"Could not send email (code 401). Please check your email settings."})"},
      {"meta, not JSON", 200, "<html>fine</html>",
       {{"channel", "whatsapp"}, {"provider", "meta_cloud"}, {"recipient", "1"}, {"message", "m"}}, 200,
       R"({"ok":true,"message":"WhatsApp message sent!"})"},
      {"meta 404", 404, "{}", {{"channel", "whatsapp"}, {"provider", "meta_cloud"}, {"recipient", "1"}, {"message", "m"}},
       502, R"({"ok":false,"error":"Could not send WhatsApp message (code 404). Please check your settings."})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    standin_->SetMode({{"status", c.standin_status}, {"body", c.standin_body}});
    const ApiReply reply = Post("/api/quorvi/messaging/send", c.body);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body, c.reply);
  }
  EXPECT_TRUE(SmsLog().empty());

  // A provider nobody answers for: no status at all.
  Configure({{"waProviderConfig", {{"instanceUrl", "https://127.0.0.1:1/x"}, {"accessToken", "t"}}}});
  const ApiReply reply = Post("/api/quorvi/messaging/send",
                              {{"channel", "whatsapp"}, {"provider", "ultramsg"}, {"recipient", "1"}, {"message", "m"}});
  EXPECT_EQ(reply.status, 502);
  EXPECT_EQ(reply.body, R"({"ok":false,"error":"Could not send WhatsApp message (code 0). Please check your settings."})");
}

TEST_F(MessagingRoutesTest, RefusalsSendNothing) {
  const StoreJson email_ready = {{"apiKey", "k"}, {"fromEmail", "a@b.c"}};
  const std::string segment = " may hold only letters, digits, \".\", \"-\" and \"_\".";
  const std::string control =
      "A saved provider key or setting holds a line break or another control character. Enter it again and save.";
  struct Case {
    const char* name;
    StoreJson settings;
    const char* route;
    StoreJson body;
    std::string error;
  } cases[] = {
      {"no recipient", {}, "/api/quorvi/messaging/send", {{"recipient", "  "}, {"message", "m"}},
       "Enter recipient and message first."},
      {"unknown channel", {}, "/api/quorvi/messaging/send", {{"channel", "fax"}, {"recipient", "1"}, {"message", "m"}},
       "Unknown messaging channel."},
      {"mspace without a sender id", {{"mspaceApiKey", "k"}, {"mspaceUsername", "u"}}, "/api/quorvi/messaging/send",
       {{"recipient", "1"}, {"message", "m"}}, "Enter your MSpace Username, Secret Key, and Sender ID first."},
      {"sms provider never configured", {{"smsProvider", "twilio"}}, "/api/quorvi/messaging/send",
       {{"recipient", "1"}, {"message", "m"}}, "Save your SMS provider credentials first."},
      {"unknown sms provider", {{"smsProviderConfig", {{"apiKey", "k"}}}}, "/api/quorvi/messaging/send",
       {{"provider", "nexmo"}, {"recipient", "1"}, {"message", "m"}}, "Unsupported SMS provider."},
      {"twilio without a from number", {{"smsProviderConfig", {{"accountSid", "AC1"}, {"authToken", "t"}}}},
       "/api/quorvi/messaging/send", {{"provider", "twilio"}, {"recipient", "1"}, {"message", "m"}},
       "Save your Twilio Account ID, Secret Key & From Number first."},
      {"email never configured", {}, "/api/quorvi/messaging/send",
       {{"channel", "email"}, {"recipient", "x@y.z"}, {"message", "m"}}, "Save your Email provider settings first."},
      {"unknown email provider", {{"emailProviderConfig", email_ready}}, "/api/quorvi/messaging/send",
       {{"channel", "email"}, {"provider", "mailchimp"}, {"recipient", "x@y.z"}, {"message", "m"}},
       "Choose Resend, SendGrid, Brevo, Mailgun, or Postmark."},
      {"unknown email provider without a key", {{"emailProviderConfig", {{"fromEmail", "a@b.c"}}}},
       "/api/quorvi/messaging/send",
       {{"channel", "email"}, {"provider", "mailchimp"}, {"recipient", "x@y.z"}, {"message", "m"}},
       "Save your Email Service Key and From Email first."},
      {"mailgun without a domain", {{"emailProviderConfig", email_ready}}, "/api/quorvi/messaging/send",
       {{"channel", "email"}, {"provider", "mailgun"}, {"recipient", "x@y.z"}, {"message", "m"}},
       "Enter your Mailgun domain."},
      {"whatsapp never configured", {{"waProvider", "meta_cloud"}}, "/api/quorvi/messaging/send",
       {{"channel", "whatsapp"}, {"recipient", "1"}, {"message", "m"}}, "Save your WhatsApp Business settings first."},
      {"unknown whatsapp provider", {{"waProviderConfig", StoreJson::object()}}, "/api/quorvi/messaging/send",
       {{"channel", "whatsapp"}, {"provider", "telegram"}, {"recipient", "1"}, {"message", "m"}},
       "Unsupported WhatsApp provider."},
      {"ultramsg without a link", {{"waProviderConfig", {{"accessToken", "t"}}}}, "/api/quorvi/messaging/send",
       {{"channel", "whatsapp"}, {"provider", "ultramsg"}, {"recipient", "1"}, {"message", "m"}},
       "Save your WhatsApp Service Link & Access Key first."},
      {"sms send without text", {}, "/api/quorvi/sms/send", {{"recipient", "1"}, {"message", " "}},
       "Recipient phone number(s) and SMS message text are required."},
      {"the modem channel", kMspace, "/api/quorvi/sms/send", {{"recipients", "1"}, {"message", "m"}, {"channel", "Modem"}},
       "No modem port is selected. Click Scan Connected Hardware Now and choose the GSM modem."},
      {"the modem as the default channel", {{"defaultSmsChannel", "modem"}}, "/api/quorvi/sms/send",
       {{"recipient", "1"}, {"message", "m"}}, "No modem port is selected. Click Scan Connected Hardware Now and choose the GSM modem."},
      {"mailgun domain with a path", {{"emailProviderConfig", {{"apiKey", "k"}, {"fromEmail", "a@b.c"}, {"domain", "mg.x/../v4"}}}},
       "/api/quorvi/messaging/send",
       {{"channel", "email"}, {"provider", "mailgun"}, {"recipient", "x@y.z"}, {"message", "m"}},
       "The Mailgun domain" + segment},
      {"twilio account id with a query", {{"smsProviderConfig", {{"accountSid", "AC1?x=1"}, {"authToken", "t"}, {"fromNumber", "+1"}}}},
       "/api/quorvi/messaging/send", {{"provider", "twilio"}, {"recipient", "1"}, {"message", "m"}},
       "The Twilio Account ID" + segment},
      {"meta number id of dots", {{"waProviderConfig", {{"phoneNumberId", ".."}, {"accessToken", "t"}}}},
       "/api/quorvi/messaging/send", {{"channel", "whatsapp"}, {"provider", "meta_cloud"}, {"recipient", "1"}, {"message", "m"}},
       "The Meta WhatsApp Phone Number ID" + segment},
      {"header injection through a body override", kMspace, "/api/quorvi/sms/send",
       {{"recipient", "1"}, {"message", "m"}, {"mspaceApiKey", "k\r\nX-Evil: 1"}}, control},
      {"header injection through a stored key", {{"smsProviderConfig", {{"username", "u"}, {"apiKey", "a\nb"}}}},
       "/api/quorvi/messaging/send", {{"provider", "africastalking"}, {"recipient", "1"}, {"message", "m"}}, control},
      {"header injection into a bearer token", {{"emailProviderConfig", {{"apiKey", "k\x01x"}, {"fromEmail", "a@b.c"}}}},
       "/api/quorvi/messaging/send", {{"channel", "email"}, {"recipient", "x@y.z"}, {"message", "m"}}, control},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    TQuorviManager suite("zarvo-coop", kAppName, dir.path(), 19016);
    zc::Configure(suite, c.settings);
    const ApiReply reply = PostTo(suite, c.route, c.body);
    EXPECT_EQ(reply.status, 422);
    EXPECT_EQ(Parsed(reply), (StoreJson{{"ok", false}, {"error", c.error}}));
    EXPECT_TRUE(SmsLogOf(suite).empty());
  }
  EXPECT_TRUE(Received().empty());
}

TEST_F(MessagingRoutesTest, DirectWhatsAppAnswersWithoutSettingsOrSending) {
  const ApiReply reply = Post("/api/quorvi/messaging/send", {{"channel", "whatsapp"}, {"recipient", "1"}, {"message", "m"}});
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, R"({"ok":true,"directWa":true,"message":"Opening WhatsApp directly."})");
  EXPECT_TRUE(Received().empty());
}

TEST_F(MessagingRoutesTest, MspaceOverridesServeOneRequestAndTheEnvironmentUrlWins) {
  StoreJson settings = kMspace;
  settings["mspaceEndpoint"] = "https://api.mspace.invalid/elsewhere";
  Configure(settings);
  const ApiReply reply = Post("/api/quorvi/sms/send", {{"recipient", "1"}, {"message", "m"}, {"mspaceApiKey", "once"}});
  EXPECT_EQ(reply.status, 200);
  ASSERT_EQ(Received().size(), 1u);
  EXPECT_EQ(HeaderOf(Received()[0], "apikey"), "once");
  EXPECT_EQ(Received()[0]["path"], "/smsapi/v2/sendtext");
  EXPECT_EQ(IntegrationText(Settings(), "mspaceApiKey"), "mk-123");

  Post("/api/quorvi/sms/send", {{"recipient", "1"}, {"message", "m"}});
  EXPECT_EQ(HeaderOf(Received()[1], "apikey"), "mk-123");
}

TEST(MspaceUrlTest, EnvironmentThenSettingThenDefault) {
  const char* saved = std::getenv("QUORVI_MSPACE_URL");
  const std::string keep = saved ? saved : "";
  struct Case {
    const char* env;  // nullptr: unset
    const char* setting;
    const char* url;
  } cases[] = {
      {" https://env.example/send/ ", "https://set.example/x", "https://env.example/send"},
      {"   ", " https://set.example/x\\ ", "https://set.example/x"},
      {nullptr, "  ", kDefaultMspaceUrl},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    if (c.env) setenv("QUORVI_MSPACE_URL", c.env, 1);
    else unsetenv("QUORVI_MSPACE_URL");
    EXPECT_EQ(MspaceUrl(StoreJson{{"mspaceEndpoint", c.setting}}), c.url);
  }
  if (saved) setenv("QUORVI_MSPACE_URL", keep.c_str(), 1);
  else unsetenv("QUORVI_MSPACE_URL");
}

TEST_F(MessagingRoutesTest, TheSmsLogKeepsTheNewest50AndStartsOverFromABadFile) {
  std::ofstream(suite_.StorePath(kSmsLogStore)) << "{broken";
  for (int i = 1; i <= 51; ++i) AppendSmsLog(suite_, "MSpace Bulk SMS v2", "Sent (111)", std::to_string(i), i);
  const StoreJson log = SmsLog();
  ASSERT_EQ(log.size(), kMaxSmsLogEntries);
  EXPECT_EQ(log.front()["summary"], "51");
  EXPECT_EQ(log.back()["summary"], "2");
  std::vector<std::string> members;
  for (const auto& [key, value] : log.front().items()) members.push_back(key);
  EXPECT_EQ(members, (std::vector<std::string>{"createdAt", "channel", "recipients", "status", "summary"}));
  EXPECT_EQ(log.front()["createdAt"].get<std::string>().size(), 19u);
}

TEST_F(MessagingRoutesTest, SendSmsThroughProviderUsesTheSmsProviderSetting) {
  Configure({{"smsProvider", "vonage"}, {"smsProviderConfig", {{"apiKey", "vk"}, {"apiSecret", "vs"}, {"senderId", "COOP"}}}});
  EXPECT_TRUE(SendSmsThroughProvider(suite_, "0700 000 001", "Receipt").Sent());
  ASSERT_EQ(Received().size(), 1u);
  EXPECT_EQ(Received()[0]["body"], R"({"api_key":"vk","api_secret":"vs","from":"COOP","to":"0700000001","text":"Receipt"})");

  standin_->SetMode({{"status", 500}});
  const SmsSendResult failed = SendSmsThroughProvider(suite_, "0700 000 001", "Receipt");
  EXPECT_FALSE(failed.Sent());
  EXPECT_EQ(failed.status, 502);

  Configure({{"smsProvider", ""}, {"mspaceApiKey", "k"}, {"mspaceUsername", "u"}, {"mspaceSenderId", "s"}});
  standin_->Reset();
  standin_->SetMode({{"body", R"({"message":[{"status":112}]})"}});
  const SmsSendResult rejected = SendSmsThroughProvider(suite_, "1", "Receipt");
  EXPECT_EQ(rejected.status, 200);
  EXPECT_FALSE(rejected.Sent());  // MSpace answered but accepted no recipient
  EXPECT_EQ(Received()[0]["path"], "/smsapi/v2/sendtext");
  EXPECT_TRUE(SmsLog().empty());  // the receipts keep their own record of each try
}

class ProviderRequestTest : public ::testing::Test {
 protected:
  ProviderRequestTest() { setenv("QUORVI_API_BASE", vendor_.HttpBaseUrl().c_str(), 1); }
  ~ProviderRequestTest() override { unsetenv("QUORVI_API_BASE"); }

  ApiReply Post(const StoreJson& body) { return PostTo(suite_, "/api/quorvi/provider-request", body); }
  StoreJson Tickets() { return ReadStore(suite_.StorePath(kTicketsStore), StoreJson::array()); }

  testing::VendorStandinProcess vendor_;
  testing::TempDir dir_;
  TQuorviManager suite_{"zarvo-coop", kAppName, dir_.path(), 19016};
};

TEST_F(ProviderRequestTest, IsFiledAsASupportTicket) {
  struct Case {
    StoreJson body;
    std::string name, email, phone, subject, message;
  } cases[] = {
      {{{"providerName", " Hormuud "}, {"country", "Somalia"}, {"contact", "+252 61"}, {"notes", "bulk"}},
       std::string(kAppName) + " User", kVendorProviderRequestEmail, "+252 61", "[PROVIDER REQUEST] SMS: Hormuud (Somalia)",
       "Channel: SMS | Provider: Hormuud | Region: Somalia | Contact: +252 61 | Notes: bulk"},
      {{{"channel", "Email"}, {"providerName", "Zoho"}, {"contact", "me@coop.ke"}, {"businessName", "Kiambu Dairy"}},
       "Kiambu Dairy", "me@coop.ke", "me@coop.ke", "[PROVIDER REQUEST] Email: Zoho",
       "Channel: Email | Provider: Zoho | Region:  | Contact: me@coop.ke | Notes: "},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.subject);
    const ApiReply reply = Post(c.body);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, R"({"ok":true,"synced":true,"ticketRef":"TCK-)" + std::to_string(++n) + "\"}");
    const nlohmann::json sent = nlohmann::json::parse(vendor_.Requests().back()["body"].get<std::string>());
    EXPECT_EQ(vendor_.Requests().back()["path"], "/api/suite/support-ticket");
    const StoreJson stored = Tickets().at(0);
    EXPECT_EQ(sent["name"], c.name);
    EXPECT_EQ(sent["email"], c.email);
    EXPECT_EQ(sent["phone"], c.phone);
    EXPECT_EQ(sent["subject"], c.subject);
    EXPECT_EQ(sent["message"], c.message);
    EXPECT_EQ(stored["subject"], c.subject);
    EXPECT_EQ(stored["synced"], true);
  }
}

TEST_F(ProviderRequestTest, WithoutAProviderNameNothingIsFiled) {
  const ApiReply reply = Post({{"channel", "SMS"}, {"providerName", "  "}, {"contact", "x@y.z"}});
  EXPECT_EQ(reply.status, 422);
  EXPECT_EQ(reply.body, R"({"ok":false,"error":"Enter the provider name you would like us to add."})");
  EXPECT_TRUE(vendor_.Requests().empty());
  EXPECT_TRUE(Tickets().empty());
}

}  // namespace
}  // namespace zc
