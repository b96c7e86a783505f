// The app information document: its members in order, and what it keeps from callers who have
// not signed in while staff access is on.
#include "suite/core/app_info.h"

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "../staff/staff_fixture.h"

namespace zc {
namespace {

using Members = std::vector<std::string>;

// The inherited staff fixture supplies suite_, Call and the store helpers. Info makes the request
// and MembersOf reduces the reply to its member names, so a test can compare a whole document
// shape at once.
class AppInfoTest : public ::testing::Test, protected testing::StaffFixture {
 protected:
  // With an empty token the cookie argument stays empty, so the call is made as someone not signed
  // in.
  testing::Reply Info(const std::string& token = "") {
    return Call("GET", "/api/quorvi/info", "", token.empty() ? "" : "_qrv_tok=" + token);
  }
  // The names come back in document order, so comparing two lists checks order as well as
  // presence.
  static Members MembersOf(const StoreJson& object) {
    Members names;
    for (const auto& [key, value] : object.items()) names.push_back(key);
    return names;
  }
};

TEST_F(AppInfoTest, TheDocumentHasItsMembersInOrder) {
  // The port is set by hand because lanPhoneURL is expected to carry it.
  suite_.SetBoundPort(19077);
  SaveStore(suite_.StorePath(kTicketsStore), StoreJson::array({{{"ticketRef", "TCK-1"}}}));
  const testing::Reply info = Info();
  ASSERT_EQ(info.status, 200);
  EXPECT_EQ(MembersOf(info.json),
            (Members{"ok", "appSlug", "appName", "version", "platform", "machineId", "lanPhoneURL", "productPageURL",
                     "about", "update", "integrations", "businessProfile", "notifications", "hardware", "smsLogs",
                     "tickets"}));
  EXPECT_EQ(info.json["appName"], "ZarvoCoop");
  EXPECT_EQ(info.json["version"], "1.2.0");
  EXPECT_EQ(info.json["platform"], "linux64");
  EXPECT_EQ(info.json["lanPhoneURL"], "http://" + suite_.LanAddress() + ":19077/");
  EXPECT_EQ(info.json["update"].dump(),
            R"({"status":"up_to_date","currentVersion":"1.2.0","latestVersion":"1.2.0","releaseNotes":"","readyToRestart":false})");
  EXPECT_EQ(info.json["integrations"]["smsProvider"], "mspace");
  EXPECT_EQ(info.json["hardware"].dump(), R"({"printers":[],"modems":[]})");
  EXPECT_EQ(info.json["tickets"][0]["ticketRef"], "TCK-1");

  // The first request has already listed a ticket, so an empty list now shows that the store is
  // read again and that broken text falls back.
  std::ofstream(suite_.StorePath(kTicketsStore)) << "{broken";
  EXPECT_EQ(Info().json["tickets"].dump(), "[]");
}

TEST_F(AppInfoTest, WithStaffAccessOnOnlyASignedInCallerSeesNamesNumbersAndMessages) {
  WriteStore(StoreWithUsers(true));
  SaveStore(suite_.StorePath(kBusinessStore), StoreJson{{"businessName", "Kiambu Dairy"}});
  // These are the sixteen members above without businessProfile, smsLogs and tickets. Withheld
  // members are absent, not blank.
  const Members open{"ok", "appSlug", "appName", "version", "platform", "machineId", "lanPhoneURL",
                     "productPageURL", "about", "update", "integrations", "notifications", "hardware"};
  EXPECT_EQ(MembersOf(Info().json), open);
  // A token that belongs to no session gets the same document as no token.
  EXPECT_EQ(MembersOf(Info("QRVSESS-000000000000000000000000").json), open);

  const StoreJson signed_in = Info(TokenOf("viewer", "2222")).json;
  EXPECT_EQ(signed_in["businessProfile"]["businessName"], "Kiambu Dairy");
  EXPECT_TRUE(signed_in.contains("smsLogs"));
  EXPECT_TRUE(signed_in.contains("tickets"));
}

}  // namespace
}  // namespace zc
