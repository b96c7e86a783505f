// The SMS receipt outbox in the ledger: queued with the weigh-in in one transaction, the tries
// recorded with their retry schedule, cancelled by a reversal, and the resend rules.
#include <gtest/gtest.h>

#include "support/ledger_fixture.h"

namespace zc {
namespace {

// Turns the receipts on for each test and supplies short ways to add a farmer, read a receipt and
// record a failed try. Times are passed in as plain milliseconds, so the tests step through the
// retry schedule without waiting.
class SmsReceiptsTest : public testing::LedgerTest {
 protected:
  SmsReceiptsTest() { SetReceipts(true); }

  // Loads the whole record first, because a save writes all the settings and not just this one. It
  // returns nothing since ASSERT_TRUE leaves the function with a bare return, which is also why
  // the helpers that return a value use EXPECT_TRUE.
  void SetReceipts(bool on) {
    TCoopSettings s = db_.LoadSettings();
    s.sms_receipts = on;
    std::string error;
    ASSERT_TRUE(db_.SaveSettings(s, error)) << error;
  }
  int32_t FarmerWithPhone(const std::string& no, const std::string& phone) {
    int32_t id = 0;
    std::string error;
    EXPECT_TRUE(db_.SaveFarmer({.farmer_no = no, .full_name = "Jane Wanjiku", .phone = phone},
                               id, error))
        << error;
    return id;
  }
  // A missing receipt is reported as a failure and replaced by an empty one, so the test goes on
  // instead of reading an empty optional.
  TSmsReceipt ReceiptOf(const TWeighInRecord& w) {
    const std::optional<TSmsReceipt> r = db_.LoadSmsReceipt(w.id);
    EXPECT_TRUE(r.has_value()) << w.ticket_no;
    return r.value_or(TSmsReceipt());
  }
  int64_t Receipts() { return QueryInt("SELECT COUNT(*) AS v FROM sms_receipts;"); }
  // The blanks around the error text are deliberate: the stored error is expected without them.
  void Fail(const TSmsReceipt& r, int64_t now_ms) {
    db_.RecordSmsReceiptOutcomes({{r.weigh_in_id, false, "  provider down  "}}, policy_, now_ms);
  }

  // Three tries have two waits between them, so the list holds one delay fewer than max_tries.
  TSmsRetryPolicy policy_{.retry_delays_ms = {30'000, 120'000}, .max_tries = 3};
};

TEST_F(SmsReceiptsTest, QueuedWithEachWeighInWhileTheSettingIsOn) {
  const int32_t farmer = FarmerWithPhone("F1", "0712 345 678");
  const TWeighInRecord first = AddWeighIn(farmer, 25.4, 2.2);
  const TSmsReceipt r = ReceiptOf(first);
  EXPECT_EQ(r.state, "pending");
  EXPECT_EQ(r.phone, "+254712345678");
  EXPECT_EQ(r.tries, 0);
  EXPECT_LE(r.next_attempt_ms, 0) << "due at once";
  EXPECT_NE(r.message.find(first.ticket_no), std::string::npos) << r.message;
  EXPECT_EQ(db_.DueSmsReceipts(1, 10).size(), 1u);

  // A farmer without a phone still gets a row, marked as skipped, which a later resend can pick
  // up.
  const TWeighInRecord no_phone = AddWeighIn(FarmerWithPhone("F2", ""), 10);
  EXPECT_EQ(ReceiptOf(no_phone).state, "skipped");
  EXPECT_EQ(db_.DueSmsReceipts(1, 10).size(), 1u) << "a skipped receipt is never due";

  // Switching the setting off stops new receipts only; the two rows already written stay.
  SetReceipts(false);
  EXPECT_FALSE(db_.LoadSmsReceipt(AddWeighIn(farmer, 10).id));
  EXPECT_EQ(Receipts(), 2);
  TCoopDB reopened(path_);
  EXPECT_FALSE(reopened.LoadSettings().sms_receipts) << "the setting is stored";
}

TEST_F(SmsReceiptsTest, AWeighInThatFailsOrIsRefusedWritesNoReceipt) {
  const int32_t farmer = FarmerWithPhone("F1", "0712345678");
  // The weigh-in itself is valid here, so only the receipt's insert can fail. That surfaces as an
  // exception, whereas the refusal of a zero weight further down returns false.
  InjectFailure("INSERT", "sms_receipts");
  TWeighInRecord record;
  std::string error;
  const TWeighInInput delivery{.farmer_id = farmer, .gross_weight = 20, .tare_weight = 1};
  EXPECT_THROW(db_.RecordWeighIn(delivery, record, error), SqliteError);
  EXPECT_EQ(QueryInt("SELECT COUNT(*) AS v FROM weigh_ins;"), 0) << "the weigh-in went with it";
  RemoveInjectedFailure();
  EXPECT_FALSE(db_.RecordWeighIn({.farmer_id = farmer, .gross_weight = 0}, record, error));
  EXPECT_EQ(Receipts(), 0);
  ExpectTotalsMatchTables();
}

// The tries run at 1,000, 31,000 and 151,000 ms. The first failure adds 30,000 and gives 31,000,
// the second adds 120,000 and gives 151,000, and the third uses up the limit, so the receipt ends
// as failed and is not due at any later time tried here.
TEST_F(SmsReceiptsTest, FailedTriesWaitTheirDelayAndTheLastOneFails) {
  const TSmsReceipt r = ReceiptOf(AddWeighIn(FarmerWithPhone("F1", "0712345678"), 10));
  Fail(r, 1'000);
  TSmsReceipt now = *db_.LoadSmsReceipt(r.weigh_in_id);
  EXPECT_EQ(now.state, "pending");
  EXPECT_EQ(now.tries, 1);
  EXPECT_EQ(now.next_attempt_ms, 31'000);
  EXPECT_EQ(now.last_error, "provider down");
  // The due time is inclusive: nothing at 30,999, one receipt at 31,000.
  EXPECT_TRUE(db_.DueSmsReceipts(30'999, 10).empty());
  EXPECT_EQ(db_.DueSmsReceipts(31'000, 10).size(), 1u);

  Fail(r, 31'000);
  EXPECT_EQ(db_.LoadSmsReceipt(r.weigh_in_id)->next_attempt_ms, 151'000);
  Fail(r, 151'000);
  now = *db_.LoadSmsReceipt(r.weigh_in_id);
  EXPECT_EQ(now.state, "failed");
  EXPECT_EQ(now.tries, 3);
  EXPECT_TRUE(db_.DueSmsReceipts(1'000'000'000, 10).empty());
}

// The reversal leaves the sent receipt alone and cancels the other two. The outcomes that arrive
// afterwards are treated differently: a success still turns a cancelled receipt into a sent one,
// because the message did go out, but a failure is ignored and does not count as a try, so it
// cannot put the receipt back in the queue.
TEST_F(SmsReceiptsTest, AReversalCancelsAPendingReceiptButNotOneThatWent) {
  const int32_t farmer = FarmerWithPhone("F1", "0712345678");
  const TWeighInRecord sent = AddWeighIn(farmer, 10), waiting = AddWeighIn(farmer, 12),
                       in_flight = AddWeighIn(farmer, 14);
  db_.RecordSmsReceiptOutcomes({{ReceiptOf(sent).weigh_in_id, true, ""}}, policy_, 1);
  TWeighInRecord reversal;
  std::string error;
  for (const TWeighInRecord& w : {sent, waiting, in_flight})
    ASSERT_TRUE(db_.ReverseWeighIn(w.ticket_no, "wrong can", reversal, error)) << error;
  EXPECT_FALSE(db_.LoadSmsReceipt(reversal.id)) << "a reversal gets no receipt";
  EXPECT_EQ(ReceiptOf(sent).state, "sent");
  EXPECT_EQ(ReceiptOf(waiting).state, "cancelled");
  EXPECT_TRUE(db_.DueSmsReceipts(1'000'000, 10).empty());
  // A send already under way when the reversal came: it went, or it stays cancelled.
  db_.RecordSmsReceiptOutcomes({{ReceiptOf(in_flight).weigh_in_id, true, ""},
                                {ReceiptOf(waiting).weigh_in_id, false, "timeout"}},
                               policy_, 2);
  EXPECT_EQ(ReceiptOf(in_flight).state, "sent");
  EXPECT_EQ(ReceiptOf(waiting).state, "cancelled");
  EXPECT_EQ(ReceiptOf(waiting).tries, 0);
}

TEST_F(SmsReceiptsTest, ResendMakesAReceiptDueNowToTheCurrentPhone) {
  const int32_t farmer = FarmerWithPhone("F1", "0712345678");
  const TWeighInRecord failed = AddWeighIn(farmer, 10), sent = AddWeighIn(farmer, 11);
  const int32_t phoneless = FarmerWithPhone("F2", "");
  const TWeighInRecord skipped = AddWeighIn(phoneless, 12);
  // Outcomes are recorded whether or not the receipt is due, so three failures at the same moment
  // are enough to reach the failed state.
  for (int i = 0; i < 3; ++i) Fail(ReceiptOf(failed), 1);
  db_.RecordSmsReceiptOutcomes({{ReceiptOf(sent).weigh_in_id, true, ""}}, policy_, 1);
  // With the setting off, the next weigh-in has no receipt row at all, which a resend must tell
  // apart from a skipped one.
  SetReceipts(false);
  const TWeighInRecord without = AddWeighIn(farmer, 13);

  struct Case {
    std::string ticket;
    std::string refusal;  // empty: accepted
  };
  // The four refused rows are a receipt already sent, a farmer without a phone, a weigh-in without
  // a receipt and an unknown ticket. The accepted one comes last and must leave the error empty.
  const Case cases[] = {
      {sent.ticket_no, "The SMS receipt for " + sent.ticket_no + " was already sent."},
      {skipped.ticket_no, "Farmer F2 has no phone number for the SMS receipt."},
      {without.ticket_no, "Weigh-in ticket " + without.ticket_no + " has no SMS receipt."},
      {"WGH-1999-0001", kWeighInNotFound},
      {failed.ticket_no, ""},
  };
  for (const Case& c : cases) {
    TSmsReceipt r;
    std::string error;
    EXPECT_EQ(db_.ResendSmsReceipt(c.ticket, 5'000, r, error), c.refusal.empty()) << c.ticket;
    EXPECT_EQ(error, c.refusal) << c.ticket;
  }
  TSmsReceipt again = ReceiptOf(failed);
  EXPECT_EQ(again.state, "pending");
  EXPECT_EQ(again.next_attempt_ms, 5'000);
  // One failure is enough to end it again, with no fresh round of retries.
  Fail(again, 5'000);
  EXPECT_EQ(ReceiptOf(failed).state, "failed") << "a resend is one more try";

  int32_t id = 0;
  std::string error;
  // Saving the same farmer number again updates that farmer, so the skipped receipt now finds a
  // phone and takes it over when it is resent.
  ASSERT_TRUE(db_.SaveFarmer({.farmer_no = "F2", .full_name = "Otieno", .phone = "0722000111"},
                             id, error));
  TSmsReceipt r;
  ASSERT_TRUE(db_.ResendSmsReceipt(skipped.ticket_no, 5'000, r, error)) << error;
  EXPECT_EQ(r.state, "pending");
  EXPECT_EQ(r.phone, "+254722000111");
}

}  // namespace
}  // namespace zc
