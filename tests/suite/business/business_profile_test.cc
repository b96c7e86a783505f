// The business profile through the suite's dispatcher: what a save stores, in which order, and
// what a damaged file reads as.
#include "suite/business/business_profile.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "suite/staff/staff_fixture.h"

namespace zc {
namespace {

// Posts business profiles through the dispatcher and compares both the reply and the file on disk.
// Saves merge into the stored profile, so one test checks trimming, member order and untouched
// members over two saves, while the other starts from damaged files or bodies.
class BusinessProfileTest : public ::testing::Test, public testing::StaffFixture {
 protected:
  std::string ProfilePath() const { return suite_.StorePath(kBusinessStore); }
};

TEST_F(BusinessProfileTest, SavesKeepTrimmedTextInBodyOrderAndLeaveOtherMembers) {
  // The token is dropped from the profile, and a number is stored as empty text.
  testing::Reply r = Call("POST", "/api/quorvi/business-profile",
                          R"({"zName":" Kiambu Dairy ","_qrvToken":"tok","taxPin":"P051","vat":16})");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"ok":true,"profile":{"zName":"Kiambu Dairy","taxPin":"P051","vat":""},)"
                    R"("message":"Business details & Tax PIN saved."})");

  // An updated member keeps its place, a new one goes to the end, and null becomes empty text.
  r = Call("POST", "/api/quorvi/business-profile", R"({"taxPin":" P052 ","phone":null})");
  EXPECT_EQ(r.json["profile"].dump(), R"({"zName":"Kiambu Dairy","taxPin":"P052","vat":"","phone":""})");
  EXPECT_EQ(ReadStore(ProfilePath(), StoreJson::object()), r.json["profile"]);

  r = Call("GET", "/api/quorvi/business-profile");
  EXPECT_EQ(r.body, R"({"ok":true,"profile":{"zName":"Kiambu Dairy","taxPin":"P052","vat":"","phone":""}})");
}

TEST_F(BusinessProfileTest, ADamagedFileOrBodyReadsAsEmpty) {
  struct Case {
    const char* file;
    const char* body;
    const char* profile;
  } cases[] = {
      {"not json", R"({"name":"A"})", R"({"name":"A"})"},
      {R"(["a list"])", "", "{}"},
      {R"({"name":"Old"})", "[1,2]", R"({"name":"Old"})"},
      {R"({"name":"Old"})", "{broken", R"({"name":"Old"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " / " + c.body);
    // Nothing has been saved yet, so the folder must be made before fopen can create the file.
    CreatePrivateFolder(dir_.path() + "data");
    FILE* f = std::fopen(ProfilePath().c_str(), "w");
    std::fputs(c.file, f);
    std::fclose(f);
    const testing::Reply r = Call("POST", "/api/quorvi/business-profile", c.body);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.json["profile"].dump(), c.profile);
    // An unreadable file would dump as "null", which matches no case. The second case shows that
    // an empty body still replaces the damaged list with "{}".
    EXPECT_EQ(ReadStoreIfValid(ProfilePath(), StoreJson::value_t::object).value_or(nullptr).dump(), c.profile);
  }
}

}  // namespace
}  // namespace zc
