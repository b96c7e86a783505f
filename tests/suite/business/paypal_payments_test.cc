// PayPal customer payments against the payments stand-in: the token, the order and its exact
// request on the sandbox and live hosts, approval and exactly one capture however often the
// page verifies, amounts written with a point under any locale, and refusals.
#include "suite/business/paypal_payments.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <locale>
#include <string>

#include "platform/base64.h"
#include "payments_fixture.h"
#include "support/fake_programs.h"

namespace zc::testing {
namespace {

constexpr const char* kCreate = "/api/quorvi/customer-paypal/create";
constexpr const char* kVerify = "/api/quorvi/customer-paypal/verify";
// The whole verify reply when the token request is refused. It carries no reference, unlike the
// reply for an order PayPal was asked about.
constexpr const char* kPending = R"({"ok":true,"paid":false,"status":"pending"})";

// A decimal comma and grouping, as a German or French desktop session would have.
struct CommaDecimal : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
  char do_thousands_sep() const override { return '.'; }
  // The string holds one byte of value 3, meaning groups of three digits, so a stream using this
  // locale would write 1234.5 as 1.234,5.
  std::string do_grouping() const override { return "\3"; }
};

class PaypalPaymentsTest : public PaymentsTest {
 protected:
  void SetUp() override {
    PaymentsTest::SetUp();
    // The spaces and mixed case are deliberate: the tests below expect "cid-1:csecret-1" in the
    // token request and the sandbox host, so the values must be trimmed and the mode compared
    // without regard to case.
    Configure({{"paypalClientId", " cid-1 "}, {"paypalClientSecret", " csecret-1 "}, {"paypalMode", " SandBox "}});
  }
  // The id goes into the query as it stands, without percent-encoding, so a caller can pass
  // surrounding spaces.
  PaymentReply Verify(const std::string& order_id) { return Get(kVerify, "orderId=" + order_id); }
  int CaptureCalls() {
    int count = 0;
    for (const auto& request : Received())
      if (request["path"].get<std::string>().ends_with("/capture")) ++count;
    return count;
  }
};

TEST_F(PaypalPaymentsTest, OrderIsCreatedApprovedAndCapturedExactlyOnce) {
  // The description has outer spaces to be trimmed and inner quotes that must arrive escaped in
  // the order's JSON.
  const PaymentReply created = Post(kCreate, {{"amountUsd", 5}, {"description", " Seeds \"A\" "}});
  ASSERT_EQ(created.status, 200) << created.body;
  const std::string id = created.json.value("orderId", "");
  ASSERT_FALSE(id.empty());
  // Compared as text because the two decimals of 5.00 would be lost once the reply is parsed into
  // a number.
  EXPECT_EQ(created.body, R"({"ok":true,"orderId":")" + id +
                              R"(","approve_url":"https://www.sandbox.paypal.com/checkoutnow?token=)" + id +
                              R"(","amountUsd":5.00,"message":"PayPal checkout opened ($5.00 USD). )"
                              R"(Watching live for confirmation..."})");

  // Copied before any verification adds calls of its own: entry 0 is the token request and entry 1
  // the order, which needs that token.
  const nlohmann::json sent = Received();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]["path"], "/v1/oauth2/token");
  EXPECT_EQ(HeaderOf(sent[0], "host"), "api-m.sandbox.paypal.com");
  EXPECT_EQ(HeaderOf(sent[0], "authorization"), "Basic " + Base64Encode("cid-1:csecret-1"));
  EXPECT_EQ(HeaderOf(sent[0], "content-type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(HeaderOf(sent[0], "accept"), "application/json");
  EXPECT_EQ(sent[0]["body"], "grant_type=client_credentials");
  EXPECT_EQ(sent[1]["path"], "/v2/checkout/orders");
  EXPECT_TRUE(HeaderOf(sent[1], "authorization").starts_with("Bearer A21AA"));
  // Here the amount is a JSON string, "5.00", while the reply to the page carries it as a number.
  EXPECT_EQ(sent[1]["body"],
            R"({"intent":"CAPTURE","purchase_units":[{"description":"Seeds \"A\"","amount":)"
            R"({"currency_code":"USD","value":"5.00"}}],"application_context":)"
            R"({"shipping_preference":"NO_SHIPPING","user_action":"PAY_NOW"}})");

  // Not approved yet: PayPal's status, and nothing captured.
  EXPECT_EQ(Verify(id).body, R"({"ok":true,"paid":false,"status":"created","reference":")" + id + R"("})");
  EXPECT_EQ(CaptureCalls(), 0);

  standin_->Approve(id);
  const std::string paid = R"({"ok":true,"paid":true,"status":"completed","reference":")" + id + R"("})";
  // The first poll finds the order approved and captures it; the next two must give the same
  // answer without capturing again. The spaces around the id must be trimmed for it to match the
  // order.
  for (int poll = 0; poll < 3; ++poll) EXPECT_EQ(Verify(" " + id + " ").body, paid);
  EXPECT_EQ(CaptureCalls(), 1);
  const nlohmann::json orders = standin_->Orders();
  ASSERT_EQ(orders.size(), 1u);
  EXPECT_EQ(orders[0]["captures"], 1);
  EXPECT_EQ(orders[0]["host"], "api-m.sandbox.paypal.com");
}

// Only the exact sandbox choice leads to the sandbox: an unfamiliar word and an empty mode both go
// live. Configure merges its members into the saved settings, so the credentials from SetUp stay
// in force.
TEST_F(PaypalPaymentsTest, ModesOtherThanSandboxUseTheLiveHost) {
  for (const char* mode : {"live", "production", ""}) {
    SCOPED_TRACE(mode);
    standin_->Reset();
    Configure({{"paypalMode", mode}});
    const PaymentReply created = Post(kCreate, {{"amountUsd", 1}});
    ASSERT_EQ(created.status, 200) << created.body;
    EXPECT_TRUE(created.json.value("approve_url", "").starts_with("https://www.paypal.com/checkoutnow?token="));
    // Covers the token request as well as the order, since a token from one host would be no use
    // on the other.
    for (const auto& request : Received()) EXPECT_EQ(HeaderOf(request, "host"), "api-m.paypal.com");
  }
}

TEST_F(PaypalPaymentsTest, AmountsAreWrittenWithAPointUnderADecimalCommaLocale) {
  // The new locale owns the facet, so nothing here deletes it. Any stream created while it is
  // global takes the comma and the grouping unless it is given another locale.
  const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new CommaDecimal));
  const PaymentReply created = Post(kCreate, {{"amountUsd", 1234.5}});
  // Restored before the first assertion, because a failing ASSERT leaves the test at once and
  // would pass the comma on to later tests.
  std::locale::global(previous);
  ASSERT_EQ(created.status, 200) << created.body;
  EXPECT_EQ(created.json["amountUsd"], 1234.5);
  // Parsing would accept 1234.5 as well, so the text is searched to pin both the point and the
  // second decimal.
  EXPECT_NE(created.body.find(R"("amountUsd":1234.50,)"), std::string::npos) << created.body;
  EXPECT_NE(Received().back()["body"].get<std::string>().find(R"("value":"1234.50")"), std::string::npos);
}

TEST_F(PaypalPaymentsTest, TheApprovalLinkIsOpenedOnlyWhenItPassesTheOpenUrlChecks) {
  FakePrograms fakes({"xdg-open"});
  // Copied into a string because the pointer from getenv may no longer be valid after setenv
  // changes the variable.
  const std::string path = std::getenv("PATH");
  setenv("PATH", fakes.Path().c_str(), 1);
  // Post calls from the loopback address, which counts as the workstation itself; the next request
  // differs only in its client address.
  const PaymentReply opened = Post(kCreate, {{"amountUsd", 2}, {"openBrowser", true}});
  const PaymentReply from_phone =
      Call("POST", kCreate, "", StoreJson{{"amountUsd", 2}, {"openBrowser", true}}.dump(), "192.168.1.40");
  // Starts like a genuine approval link but goes on with a quote, spaces and shell characters. The
  // whole order must be answered with 502, not just the opening skipped.
  standin_->SetMode({{"approve_href", "https://www.paypal.com/checkoutnow?token=1\"; rm -rf ~"}});
  const PaymentReply hostile = Post(kCreate, {{"amountUsd", 2}, {"openBrowser", true}});
  standin_->SetMode({{"approve_href", "javascript:alert(1)"}});
  const PaymentReply script = Post(kCreate, {{"amountUsd", 2}, {"openBrowser", true}});
  setenv("PATH", path.c_str(), 1);

  ASSERT_EQ(opened.status, 200);
  EXPECT_EQ(from_phone.status, 200);  // the phone gets the link; the workstation's browser stays shut
  // Waits for the launch to be recorded, since the program may still be starting when the reply is
  // back.
  const auto calls = fakes.WaitForCalls("xdg-open", 1);
  ASSERT_EQ(calls.size(), 1u);
  // The link must arrive as one single argument, exactly as the reply gives it.
  EXPECT_EQ(calls[0], std::vector<std::string>{opened.json["approve_url"].get<std::string>()});
  for (const PaymentReply& refused : {hostile, script}) {
    EXPECT_EQ(refused.status, 502);
    EXPECT_EQ(refused.json["error"], "PayPal did not return an approval link. Verify your Merchant PayPal credentials.");
  }
  // Checked again after all four requests: the phone's and both refused links must have added no
  // launch.
  EXPECT_EQ(fakes.Calls("xdg-open").size(), 1u);
}

TEST_F(PaypalPaymentsTest, CreateRefusals) {
  constexpr const char* kEnterAmount = "Enter a valid USD amount greater than 0.";
  constexpr const char* kNoLink = "PayPal did not return an approval link. Verify your Merchant PayPal credentials.";
  struct Case {
    const char* name;
    std::string body;
    nlohmann::json mode;
    int status;
    const char* error;
    // Shows how far the route got: 0 when the amount is refused before any network call, 1 when it
    // stops at the token, 2 when the order itself fails.
    size_t calls;
  } cases[] = {
      {"no amount", "{}", {}, 422, kEnterAmount, 0},
      {"zero", R"({"amountUsd":0})", {}, 422, kEnterAmount, 0},
      {"beyond a double", R"({"amountUsd":-1e400})", {}, 422, kEnterAmount, 0},
      {"above the limit", R"({"amountUsd":10000001})", {}, 422, kEnterAmount, 0},
      {"token refused", R"({"amountUsd":3})", {{"refuse", {"token"}}}, 502,
       "PayPal rejected Merchant Client ID / Secret.", 1},
      {"token answer not JSON", R"({"amountUsd":3})", {{"garbage", {"token"}}}, 502,
       "Invalid PayPal token response.", 1},
      {"order refused", R"({"amountUsd":3})", {{"refuse", {"create"}}}, 502, kNoLink, 2},
      {"order answer not JSON", R"({"amountUsd":3})", {{"garbage", {"create"}}}, 502, kNoLink, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    standin_->Reset();
    if (!c.mode.is_null()) standin_->SetMode(c.mode);
    const PaymentReply reply = Call("POST", kCreate, "", c.body);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body, StoreJson({{"ok", false}, {"error", c.error}}).dump());
    EXPECT_EQ(Received().size(), c.calls);
  }

  // Clears the garbage mode left by the last case and empties the log, so the final check proves
  // that neither route calls PayPal without a secret.
  standin_->Reset();
  Configure({{"paypalClientSecret", ""}});
  const PaymentReply unconfigured = Post(kCreate, {{"amountUsd", 3}});
  EXPECT_EQ(unconfigured.status, 422);
  EXPECT_EQ(unconfigured.json["error"], "Save your Merchant PayPal Client ID and Secret Key above first.");
  EXPECT_EQ(Verify("ABC").body, R"({"ok":false,"paid":false,"error":"Merchant PayPal credentials not configured."})");
  EXPECT_TRUE(Received().empty());
}

// Separates a mistake in the request, answered 422 with ok false, from trouble on PayPal's side,
// answered with ok true and paid false so that the same order can be verified again.
TEST_F(PaypalPaymentsTest, VerifyReadsOutsideFailuresAsPending) {
  const PaymentReply missing = Get(kVerify, "");
  EXPECT_EQ(missing.status, 422);
  EXPECT_EQ(missing.body, R"({"ok":false,"paid":false,"error":"Missing orderId."})");

  // Without a token the order is not looked up, which is why this answer has no reference.
  standin_->SetMode({{"refuse", {"token"}}});
  EXPECT_EQ(Verify("ABC").body, kPending);
  standin_->Reset();
  // An order PayPal does not know answers without a status.
  EXPECT_EQ(Verify("UNKNOWN1").body, R"({"ok":true,"paid":false,"status":"pending","reference":"UNKNOWN1"})");

  // A refused capture keeps the order approved, to be captured by a later verification.
  const std::string id = Post(kCreate, {{"amountUsd", 4}}).json.value("orderId", "");
  standin_->Approve(id);
  standin_->SetMode({{"refuse", {"capture"}}});
  EXPECT_EQ(Verify(id).body, R"({"ok":true,"paid":false,"status":"approved","reference":")" + id + R"("})");
  standin_->SetMode({{"refuse", nlohmann::json::array()}});
  EXPECT_EQ(Verify(id).body, R"({"ok":true,"paid":true,"status":"completed","reference":")" + id + R"("})");
  EXPECT_EQ(standin_->Orders()[0]["captures"], 1);
}

TEST_F(PaypalPaymentsTest, NoRouteHoldsTheSuiteLockWhilePaypalAnswers) {
  ExpectSuiteLockFreeWhileProviderAnswers([&] { return Post(kCreate, {{"amountUsd", 3}}); });
  ExpectSuiteLockFreeWhileProviderAnswers([&] { return Verify("ABC"); });
}

}  // namespace
}  // namespace zc::testing
