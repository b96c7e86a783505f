// Paystack customer payments against the payments stand-in: the prompt and its exact request,
// the checkout fallback, verification as the transaction settles, and refusals that send
// nothing.
#include "suite/business/paystack_payments.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "payments_fixture.h"

namespace zc::testing {
namespace {

constexpr const char* kCharge = "/api/quorvi/customer-paystack/charge";
constexpr const char* kVerify = "/api/quorvi/customer-paystack/verify";
// The complete reply body, shared by every amount refusal in the table below.
constexpr const char* kEnterAmount = R"({"ok":false,"error":"Enter a payment amount greater than zero."})";

class PaystackPaymentsTest : public PaymentsTest {
 protected:
  void SetUp() override {
    PaymentsTest::SetUp();
    // Outer spaces and lower case are there to be cleaned up: the requests must carry the bare key
    // and "KES".
    Configure({{"paystackSecretKey", " sk_test_abc123 "}, {"paystackCurrency", " kes "}});
  }
  // The reference is not percent-encoded here, so the test with slashes and a question mark leaves
  // the encoding to the route.
  PaymentReply Verify(const std::string& reference) { return Get(kVerify, "reference=" + reference); }
};

TEST_F(PaystackPaymentsTest, PromptSendsTheMobileMoneyChargeAndVerifyFollowsTheTransaction) {
  // 12.345 gives two different roundings. Times 100 it is exactly 1234.5, which goes to the even
  // 1234 for Paystack, while the reply prints the stored double, a hair above 12.345, as 12.35.
  // The phone loses its spaces, and its leading 0 becomes +254.
  const PaymentReply charged = Post(kCharge, {{"amount", 12.345}, {"phone", "0712 345 678"},
                                              {"email", " buyer@shop.ke "}, {"description", " Milk "}});
  ASSERT_EQ(charged.status, 200) << charged.body;
  const std::string reference = charged.json.value("reference", "");
  EXPECT_TRUE(std::regex_match(reference, std::regex("MERCH_\\d{14}_\\d{3}"))) << reference;
  EXPECT_EQ(charged.body, R"({"ok":true,"reference":")" + reference +
                              R"(","phone":"+254712345678","amount":12.35,"message":"M-Pesa STK prompt )"
                              R"(sent to customer (+254712345678). Watching for confirmation..."})");

  // A single request means the prompt was accepted and the checkout fallback was not tried.
  const nlohmann::json sent = Received();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["method"], "POST");
  EXPECT_EQ(sent[0]["path"], "/charge");
  EXPECT_EQ(HeaderOf(sent[0], "host"), "api.paystack.co");
  EXPECT_EQ(HeaderOf(sent[0], "authorization"), "Bearer sk_test_abc123");
  EXPECT_EQ(HeaderOf(sent[0], "content-type"), "application/json");
  // The amount is in minor units, and app_slug is the first name the fixture gives its suite
  // manager.
  EXPECT_EQ(sent[0]["body"], R"({"email":"buyer@shop.ke","amount":1234,"currency":"KES","reference":")" +
                                 reference +
                                 R"(","mobile_money":{"phone":"+254712345678","provider":"mpesa"},)"
                                 R"("metadata":{"description":"Milk","app_slug":"zarvo-coop"}})");

  // Expects the amount Paystack holds, 1234 minor units or 12.34, not the 12.35 shown when the
  // prompt was sent. The paid flag is passed as text because it is spliced into the expected JSON.
  const auto verified = [&](const char* paid, const char* status, const char* gateway) {
    const PaymentReply reply = Verify(reference);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, std::string(R"({"ok":true,"paid":)") + paid + R"(,"status":")" + status +
                              R"(","reference":")" + reference + R"(","amount":12.34,"gateway_response":")" +
                              gateway + R"("})");
  };
  // Before the transaction settles, its own status is passed on and the gateway text is empty.
  verified("false", "ongoing", "");
  // The capital letter checks that statuses are lowercased in the reply, as does SUCCESS further
  // down.
  standin_->Settle(reference, "Abandoned", "Customer cancelled");
  verified("false", "abandoned", "Customer cancelled");
  // A success after an abandoned attempt must still count as paid, so an earlier unpaid answer
  // must not be remembered as final.
  standin_->Settle(reference, "SUCCESS", "Approved");
  verified("true", "success", "Approved");
  EXPECT_EQ(Received().back()["path"], "/transaction/verify/" + reference);
}

TEST_F(PaystackPaymentsTest, FallsBackToTheCheckoutLinkWithTheSameReference) {
  struct Case {
    const char* name;
    StoreJson body;
    nlohmann::json mode;
    // True when a charge request goes out before the checkout one. With hostedOnly, or a phone
    // that holds no digits, the route goes straight to checkout.
    bool prompt_tried;
  } cases[] = {
      {"checkout only", {{"amount", 1000}, {"phone", "0712345678"}, {"hostedOnly", true}}, {}, false},
      {"phone without digits", {{"amount", 1000}, {"phone", "none"}}, {}, false},
      {"prompt refused", {{"amount", 1000}, {"phone", "0712345678"}}, {{"refuse", {"charge"}}}, true},
      {"prompt answer not JSON", {{"amount", 1000}, {"phone", "0712345678"}}, {{"garbage", {"charge"}}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    standin_->Reset();
    if (!c.mode.is_null()) standin_->SetMode(c.mode);
    const PaymentReply reply = Post(kCharge, c.body);
    ASSERT_EQ(reply.status, 200) << reply.body;
    // Taken from the reply because it differs on each call; the expected body and requests are
    // then built around it.
    const std::string reference = reply.json.value("reference", "");
    EXPECT_EQ(reply.body, R"({"ok":true,"fallback_checkout":true,"reference":")" + reference +
                              R"(","authorization_url":"https://checkout.paystack.com/)" + reference +
                              R"(","message":"Paystack checkout link ready. Watching live for customer )"
                              R"(payment confirmation..."})");
    const nlohmann::json sent = Received();
    ASSERT_EQ(sent.size(), c.prompt_tried ? 2u : 1u);
    if (c.prompt_tried) {
      EXPECT_EQ(sent[0]["path"], "/charge");
      // The failed prompt and the checkout link must share one reference, since the reply names
      // only that one for later verification.
      EXPECT_EQ(nlohmann::json::parse(sent[0]["body"].get<std::string>())["reference"], reference);
    }
    EXPECT_EQ(sent.back()["path"], "/transaction/initialize");
    // With no email in the request a fixed one is filled in. 1000 becomes 100000 minor units, and
    // unlike the prompt this request carries no phone or metadata.
    EXPECT_EQ(sent.back()["body"], R"({"email":"customer@example.com","amount":100000,"currency":"KES",)"
                                   R"("reference":")" + reference + R"("})");
  }

  standin_->Reset();
  // With both ways refused there is nothing left to offer the customer, so the route answers 502.
  standin_->SetMode({{"refuse", {"charge", "initialize"}}});
  const PaymentReply refused = Post(kCharge, {{"amount", 1000}, {"phone", "0712345678"}});
  EXPECT_EQ(refused.status, 502);
  EXPECT_EQ(refused.json["error"],
            "Paystack rejected customer charge initiation. Check your Merchant Paystack Secret Key and currency.");
}

TEST_F(PaystackPaymentsTest, RefusalsSendNothing) {
  struct Case {
    const char* name;
    const char* method;
    const char* path;
    // Used as the body for POST rows and as the query string for GET rows; the loop below picks
    // the place by method.
    std::string query_or_body;
    int status;
    std::string reply;
  } cases[] = {
      {"no amount", "POST", kCharge, R"({"phone":"0712345678"})", 422, kEnterAmount},
      {"zero", "POST", kCharge, R"({"amount":0})", 422, kEnterAmount},
      {"negative", "POST", kCharge, R"({"amount":-5})", 422, kEnterAmount},
      {"amount as text", "POST", kCharge, R"({"amount":"12"})", 422, kEnterAmount},
      {"beyond a double", "POST", kCharge, R"({"amount":1e400})", 422, kEnterAmount},
      {"above the limit", "POST", kCharge, R"({"amount":10000000.01})", 422, kEnterAmount},
      {"huge", "POST", kCharge, R"({"amount":1e308})", 422, kEnterAmount},
      {"no reference", "GET", kVerify, "reference=", 422,
       R"({"ok":false,"paid":false,"error":"Missing reference."})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool post = std::string(c.method) == "POST";
    const PaymentReply reply = Call(c.method, c.path, post ? "" : c.query_or_body, post ? c.query_or_body : "");
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body, c.reply);
  }

  // Trimming cannot remove a line break in the middle of the key, and there it would break the
  // Authorization header in two, so the charge is refused before sending.
  Configure({{"paystackSecretKey", "sk_test_line\nbreak"}});
  EXPECT_EQ(Post(kCharge, {{"amount", 10}}).status, 422);
  Configure({{"paystackSecretKey", ""}});
  const PaymentReply no_key = Post(kCharge, {{"amount", 10}});
  EXPECT_EQ(no_key.status, 422);
  EXPECT_EQ(no_key.json["error"],
            "Configure your Merchant Paystack Secret Key (sk_live_... or sk_test_...) in Paystack & Bulk SMS "
            "settings first.");
  // Verification needs the key too, but words its refusal differently and adds paid false.
  const PaymentReply verify_no_key = Verify("MERCH_1");
  EXPECT_EQ(verify_no_key.status, 422);
  EXPECT_EQ(verify_no_key.body, R"({"ok":false,"paid":false,"error":"Merchant Paystack Secret Key not configured."})");
  // Covers the whole test, the table rows and the key cases alike, because nothing has emptied the
  // log since SetUp.
  EXPECT_TRUE(Received().empty());
}

TEST_F(PaystackPaymentsTest, VerifyReadsAnythingButTransactionDataAsPending) {
  // Has no reference, amount or gateway text, as those appear only when Paystack returns
  // transaction data.
  constexpr const char* kPending = R"({"ok":true,"paid":false,"status":"pending"})";
  EXPECT_EQ(Verify("MERCH_unknown").body, kPending);  // Paystack: status false, no data
  // Stays in force for the rest of the test, so both verifications below receive an answer that is
  // not JSON.
  standin_->SetMode({{"garbage", {"verify"}}});
  EXPECT_EQ(Verify("MERCH_20261214153000_417").body, kPending);
  // The reference stays one path segment, whatever it holds.
  EXPECT_EQ(Verify("MERCH_1/../x?y").body, kPending);
  // Each slash becomes %2F and the question mark %3F. Left as they were, the dots could climb to
  // another path and the question mark would start a query.
  EXPECT_EQ(Received().back()["path"], "/transaction/verify/MERCH_1%2F..%2Fx%3Fy");
}

TEST_F(PaystackPaymentsTest, NoRouteHoldsTheSuiteLockWhilePaystackAnswers) {
  ExpectSuiteLockFreeWhileProviderAnswers([&] { return Post(kCharge, {{"amount", 10}, {"phone", "0712345678"}}); });
  ExpectSuiteLockFreeWhileProviderAnswers([&] { return Verify("MERCH_20261214153000_417"); });
}

}  // namespace
}  // namespace zc::testing
