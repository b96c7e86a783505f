// Notifications: the capped store, the desktop switch and force, notify-send's exact command
// line (through a recording stand-in first on PATH), the route's replies and its rate limit.
#include "suite/messaging/notifications.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "suite/core/json_store.h"
#include "suite/core/quorvi_manager.h"
#include "support/fake_programs.h"
#include "support/make_request.h"
#include "support/temp_dir.h"

namespace zc {
namespace {

using Args = std::vector<std::string>;

class NotificationsTest : public ::testing::Test {
 protected:
  NotificationsTest() : old_path_(std::getenv("PATH")) { setenv("PATH", fakes_.Path().c_str(), 1); }
  ~NotificationsTest() override { setenv("PATH", old_path_.c_str(), 1); }

  // The reply is dereferenced without a check, so the path must be one the suite's dispatcher
  // answers itself. The client address is a parameter because the rate limit counts per address.
  ApiReply Post(const std::string& body, const std::string& client = "127.0.0.1") {
    ApiRequest request = testing::MakeRequest("POST", "/api/quorvi/notify", body, client);
    return *suite_.HandleSuiteRequest(request);
  }
  // Reads the file afresh on each call, so a result held in a variable is a snapshot. A missing
  // file gives an empty array, so call front() only after something was recorded.
  StoreJson Stored() { return ReadStore(suite_.StorePath(kNotificationsStore), StoreJson::array()); }
  // Tests that never call this have no such setting stored, and notifications are then shown.
  void SetDesktopSwitch(bool on) {
    SaveStore(suite_.StorePath(kIntegrationsStore), StoreJson{{"notificationsEnabled", on}});
  }
  // The titles notify-send was started with, once `count` calls have arrived, sorted: each
  // launch is detached, so two launches may start in either order.
  std::vector<std::string> ShownTitles(size_t count) {
    std::vector<std::string> titles;
    // Index 1 is the title because the arguments are "--", title, body.
    for (const Args& call : fakes_.WaitForCalls("notify-send", count)) titles.push_back(call.at(1));
    std::sort(titles.begin(), titles.end());
    return titles;
  }

  // A copy, since the text getenv points to may change once setenv runs.
  const std::string old_path_;
  testing::FakePrograms fakes_{{"notify-send"}};
  testing::TempDir dir_;
  // Declared after dir_ because it is built from that folder's path; it is also destroyed first,
  // while the folder still exists.
  TQuorviManager suite_{"zarvo-coop", "ZarvoCoop", dir_.path(), 19016};
};

TEST_F(NotificationsTest, TheStoreKeepsTheNewest25InOrderAndStartsOverFromABadFile) {
  // The temporary stream closes at the end of this statement, so the object is on disk before the
  // first append reads it.
  std::ofstream(suite_.StorePath(kNotificationsStore)) << R"({"not":"a list"})";
  for (int i = 1; i <= 26; ++i) {
    std::ostringstream title;  // "t" + std::to_string(i) trips GCC 12's -Wrestrict
    title << 't' << i;
    AppendNotification(suite_, title.str(), "b", "info");
  }

  const StoreJson stored = Stored();
  ASSERT_EQ(stored.size(), kMaxNotifications);
  EXPECT_EQ(stored.front()["title"], "t26");
  // With 26 entries and room for 25, t1 drops out and t2 becomes the oldest.
  EXPECT_EQ(stored.back()["title"], "t2");  // the first one was pushed out
  std::vector<std::string> members;
  for (const auto& [key, value] : stored.front().items()) members.push_back(key);
  // This order is not alphabetical, so the check also pins that members stay in the order they
  // were written.
  EXPECT_EQ(members, (std::vector<std::string>{"createdAt", "title", "body", "kind"}));
  EXPECT_EQ(stored.front()["createdAt"].get<std::string>().size(), 19u);  // yyyy-mm-dd hh:nn:ss
}

TEST_F(NotificationsTest, NotifyRecordsAlwaysAndShowsWhenSwitchedOnOrForced) {
  struct Case {
    const char* title;
    bool switch_on;
    bool force;
    bool shown;
  } cases[] = {
      {"on", true, false, true},
      {"off", false, false, false},
      {"off forced", false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    SetDesktopSwitch(c.switch_on);
    // The result says whether the desktop was used, not whether the entry was stored: the "off"
    // row returns false yet is recorded below.
    EXPECT_EQ(Notify(suite_, c.title, "body", c.force, "update"), c.shown);
    EXPECT_EQ(Stored().front()["title"], c.title);
    EXPECT_EQ(Stored().front()["kind"], "update");
  }
  // Launches are detached, so the calls are awaited once after the loop instead of per row. Only
  // two of the three rows start notify-send.
  EXPECT_EQ(ShownTitles(2), (std::vector<std::string>{"off forced", "on"}));
}

TEST_F(NotificationsTest, NotifyTrimsNamesAnUntitledOneAndDropsAnEmptyBody) {
  // A body that is blank after trimming stops everything, even with force set.
  EXPECT_FALSE(Notify(suite_, "Title", " \t ", true, "info"));
  // Must come before the next Notify, which creates the file.
  EXPECT_FALSE(std::ifstream(suite_.StorePath(kNotificationsStore)).good());

  EXPECT_TRUE(Notify(suite_, "   ", "  Backup done  ", false, "info"));
  // The blank title is replaced by the display name given to suite_.
  EXPECT_EQ(Stored().front()["title"], "ZarvoCoop");
  EXPECT_EQ(Stored().front()["body"], "Backup done");
  EXPECT_EQ(fakes_.WaitForCalls("notify-send", 1),
            (std::vector<Args>{{"--", "ZarvoCoop", "Backup done"}}));
}

TEST_F(NotificationsTest, NotifySendGetsOptionLikeAndMarkupTextAsPlainArguments) {
  const std::string title = "-u critical & <b>O'Brien</b>";
  const std::string body = "--icon=/etc/passwd $(id) `id` 5 > 3";
  EXPECT_TRUE(Notify(suite_, title, body, false, "info"));

  // The leading "--" ends option parsing, so "-u critical" stays a title. Markup characters arrive
  // as entities, while $(id) and the backticks arrive unchanged, showing that no shell expanded
  // them.
  EXPECT_EQ(fakes_.WaitForCalls("notify-send", 1),
            (std::vector<Args>{{"--", "-u critical &amp; &lt;b&gt;O&apos;Brien&lt;/b&gt;",
                                "--icon=/etc/passwd $(id) `id` 5 &gt; 3"}}));
  EXPECT_EQ(Stored().front()["title"], title);  // the alert centre keeps the text as written
}

TEST_F(NotificationsTest, TheRouteAppliesItsDefaultsAndAlwaysAnswers200) {
  const ApiReply shown = Post("");
  EXPECT_EQ(shown.status, 200);
  EXPECT_EQ(shown.body,
            R"({"ok":true,"osDelivered":true,"message":"Notification logged and dispatched to OS notification center."})");
  // The time is copied from the entry itself, so only the other members are really compared.
  EXPECT_EQ(Stored().front(), (StoreJson{{"createdAt", Stored().front()["createdAt"]},
                                         {"title", "ZarvoCoop"},
                                         {"body", "Desktop & mobile notification channel active."},
                                         {"kind", "info"}}));

  SetDesktopSwitch(false);
  const std::string logged_only =
      R"({"ok":true,"osDelivered":false,"message":"Notification logged in app alert center."})";
  // Only a JSON true forces a notification; the string "yes" leaves the switch in charge. Title,
  // body and kind are trimmed.
  EXPECT_EQ(Post(R"({"title":" Sync ","body":" Done ","kind":" update ","force":"yes"})").body, logged_only);
  EXPECT_EQ(Stored().front()["title"], "Sync");
  EXPECT_EQ(Stored().front()["kind"], "update");

  // An absent body gets the default text, but one that is given and blank does not. The count
  // stays at two: the default entry and "Sync".
  EXPECT_EQ(Post(R"({"title":"Blank","body":"   "})").body, logged_only);
  EXPECT_EQ(Stored().size(), 2u);  // a blank body records nothing

  EXPECT_EQ(Post(R"({"title":"Forced","body":"x","force":true})").status, 200);
  EXPECT_EQ(ShownTitles(2), (std::vector<std::string>{"Forced", "ZarvoCoop"}));
}

TEST_F(NotificationsTest, EachClientIsLimitedWithoutRecordingTheRefusedOnes) {
  SetDesktopSwitch(false);
  // Ten is the whole allowance for one address, so the next post from it is the first refusal.
  for (int i = 0; i < 10; ++i) ASSERT_EQ(Post(R"({"body":"x"})", "192.168.1.20").status, 200);

  const ApiReply refused = Post(R"({"body":"x"})", "192.168.1.20");
  EXPECT_EQ(refused.status, 429);
  EXPECT_EQ(refused.body, R"({"ok":false,"error":"Too many notifications. Try again in 60 seconds."})");
  ASSERT_EQ(refused.headers.size(), 1u);
  EXPECT_EQ(refused.headers[0], (std::pair<std::string, std::string>{"Retry-After", "60"}));
  // Ten is below the store's cap of 25, so a recorded refusal would show up here as an eleventh
  // entry.
  EXPECT_EQ(Stored().size(), 10u);

  EXPECT_EQ(Post(R"({"body":"x"})", "192.168.1.21").status, 200);
}

}  // namespace
}  // namespace zc
