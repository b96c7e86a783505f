// The head-office link's settings: what the route refuses (writing nothing), the password sealed
// at rest and never shown, the ledger's recording switched with the setting and restarted for a
// new destination, the workstation-only rule, and the lag line.
#include "suite/backup/head_office_settings.h"

#include <gtest/gtest.h>

#include <vector>

#include "suite/core/json_store.h"
#include "suite/core/quorvi_manager.h"
#include "suite/core/secret_box.h"
#include "support/make_request.h"
#include "support/temp_dir.h"

namespace zc {
namespace {

using testing::MakeRequest;

class HeadOfficeSettingsTest : public ::testing::Test {
 protected:
  HeadOfficeSettingsTest() {
    suite_.SetHeadOfficeControl({[this](bool on) { switches_.push_back(on); },
                                 [] {
                                   THeadOfficeStatus status;
                                   status.shipping = true;
                                   status.waiting = 3;
                                   return status;
                                 },
                                 [] {}});
  }

  ApiReply Post(const nlohmann::json& body, const std::string& client = "127.0.0.1") {
    ApiRequest request = MakeRequest("POST", "/api/quorvi/head-office", body.dump(), client);
    return *suite_.HandleSuiteRequest(request);
  }
  nlohmann::json Get() {
    ApiRequest request = MakeRequest("GET", "/api/quorvi/head-office");
    return nlohmann::json::parse(suite_.HandleSuiteRequest(request)->body);
  }
  std::string FileText() const {
    return ReadStore(suite_.StorePath(kHeadOfficeStore), StoreJson::object()).dump();
  }

  testing::TempDir dir_;
  TQuorviManager suite_{"zarvo-coop", "ZarvoCoop", dir_.path(), 19016};
  std::vector<bool> switches_;
};

const nlohmann::json kGood = {{"enabled", true},
                              {"url", "postgresql://centre@ho.example:5432/books"},
                              {"centreCode", "KAG-01"},
                              {"password", "s3cret pass"}};

TEST_F(HeadOfficeSettingsTest, RefusalsWriteNothingAndSwitchNothing) {
  auto with = [](const char* key, nlohmann::json value) {
    nlohmann::json body = kGood;
    body[key] = std::move(value);
    return body;
  };
  const std::pair<nlohmann::json, const char*> cases[] = {
      {with("url", "mysql://ho/books"), "Enter the head office's PostgreSQL address, beginning postgresql://."},
      {with("url", "postgresql://centre:pw@ho/books"), "Put the password in its own field, not in the address."},
      {with("url", "postgresql://ho/books?password=pw"), "Put the password in its own field, not in the address."},
      {with("centreCode", "KAG 01"), "The centre code is 1 to 32 letters, digits, '-' or '_'."},
      {with("centreCode", std::string(33, 'A')), "The centre code is 1 to 32 letters, digits, '-' or '_'."},
      {with("url", ""), "Enter the head office's address and this centre's code before turning shipping on."},
  };
  for (const auto& [body, message] : cases) {
    const ApiReply reply = Post(body);
    EXPECT_EQ(reply.status, 422) << body.dump();
    EXPECT_EQ(nlohmann::json::parse(reply.body)["error"], message) << body.dump();
  }
  EXPECT_EQ(FileText(), "{}");
  EXPECT_TRUE(switches_.empty());
}

TEST_F(HeadOfficeSettingsTest, ThePasswordIsSealedAtRestAndNeverShown) {
  const ApiReply reply = Post(kGood);
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(reply.body.find("s3cret"), std::string::npos);
  EXPECT_EQ(FileText().find("s3cret"), std::string::npos);
  const StoreJson file = ReadStore(suite_.StorePath(kHeadOfficeStore), StoreJson::object());
  EXPECT_TRUE(IsSealed(file["password"].get<std::string>()));

  const nlohmann::json view = Get();
  EXPECT_EQ(view["passwordConfigured"], true);
  EXPECT_EQ(view["centreCode"], "KAG-01");
  EXPECT_EQ(view["status"]["summary"], "head office: 3 postings waiting, nothing shipped yet");

  // A blank password keeps the stored one, which the shipping thread gets in the clear.
  ASSERT_EQ(Post({{"centreCode", "KAG-01"}, {"password", ""}}).status, 200);
  const std::optional<THeadOfficeLink> link = HeadOfficeLinkOf(suite_);
  ASSERT_TRUE(link);
  EXPECT_EQ(link->password, "s3cret pass");
  EXPECT_EQ(link->url, "postgresql://centre@ho.example:5432/books");
}

TEST_F(HeadOfficeSettingsTest, TheLedgerRecordsWhileOnAndQueuesTheBooksAgainForANewDestination) {
  ASSERT_EQ(Post(kGood).status, 200);
  EXPECT_EQ(switches_, std::vector<bool>{true});
  ASSERT_EQ(Post({{"enabled", true}}).status, 200);  // same destination: nothing queued again
  EXPECT_EQ(switches_, (std::vector<bool>{true, true}));
  ASSERT_EQ(Post({{"centreCode", "KAG-02"}}).status, 200);
  EXPECT_EQ(switches_, (std::vector<bool>{true, true, false, true}));
  ASSERT_EQ(Post({{"enabled", false}}).status, 200);
  EXPECT_EQ(switches_.back(), false);
  EXPECT_FALSE(HeadOfficeLinkOf(suite_));
}

TEST_F(HeadOfficeSettingsTest, OnlyTheWorkstationManagesItWhileStaffAccessIsOff) {
  EXPECT_EQ(Post(kGood, "192.168.1.20").status, 403);
  ApiRequest request = MakeRequest("GET", "/api/quorvi/head-office", "", "192.168.1.20");
  EXPECT_EQ(suite_.HandleSuiteRequest(request)->status, 403);
  EXPECT_TRUE(switches_.empty());
}

TEST(HeadOfficeLagLineTest, SaysWhatWaitsAndWhenTheLastBatchWent) {
  THeadOfficeStatus status;
  status.waiting = 1;
  EXPECT_EQ(HeadOfficeLagLine(status), "head office: 1 posting waiting, nothing shipped yet");
  status.waiting = 12840;
  status.last_shipped_at = "2026-12-16 07:41:09";
  EXPECT_EQ(HeadOfficeLagLine(status),
            "head office: 12840 postings waiting, last shipped at 2026-12-16 07:41:09");
}

}  // namespace
}  // namespace zc
