// The customers list through the suite's dispatcher: saving, matching the same record,
// deleting, damaged files, and ids that stay unique however fast customers are saved.
#include "suite/business/customers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <regex>
#include <set>
#include <thread>
#include <vector>

#include "suite/staff/staff_fixture.h"

namespace zc {
namespace {

using std::chrono::milliseconds;

// Sends customer saves and deletes through the dispatcher, then reads the stored file to see which
// records remain and in what order. A save puts its customer at the front and removes the record
// it matches, so most expectations are whole ordered lists. Tests that need a given starting list
// write the file directly before calling. The id rules are checked last, first with concurrent
// saves and then by calling FreeCustomerId with a fixed time.
class CustomersTest : public ::testing::Test, public testing::StaffFixture {
 protected:
  testing::Reply Save(const StoreJson& body) { return Call("POST", "/api/quorvi/customers", body.dump()); }
  std::string SavedId(const StoreJson& body) { return Save(body).json["customer"]["id"].get<std::string>(); }
  StoreJson Stored() const { return ReadStore(suite_.StorePath(kCustomersStore), StoreJson::array()); }
  // "id:name" of each stored customer, in the file's order.
  std::vector<std::string> StoredIdsAndNames() const {
    std::vector<std::string> out;
    for (const StoreJson& c : Stored()) out.push_back(StoreString(c, "id", "") + ":" + StoreString(c, "name", ""));
    return out;
  }
};

TEST_F(CustomersTest, ASaveStoresTheCleanedCustomerFirstAndRepliesWithTheList) {
  Save({{"id", "C-OLD"}, {"name", "Old"}});
  // The members arrive in a different order from the stored one, with blanks around them. The PIN
  // and the tag must come back in upper case, and "action" and "extra" must not be stored.
  const testing::Reply r = Save({{"notes", " gate 4 "}, {"nfcTag", " 04a1b2 "}, {"address", " Limuru "},
                                 {"kraPin", " a123456789z "}, {"email", " w@x.ke "}, {"phone", " 0712 "},
                                 {"name", " Wanjiku "}, {"id", " C-7 "}, {"action", "save"}, {"extra", 1}});
  ASSERT_EQ(r.status, 200);
  StoreJson customer = r.json["customer"];
  EXPECT_TRUE(std::regex_match(customer["updatedAt"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")));
  // The time varies from run to run, so once its form has been checked it is replaced, and the
  // rest can be compared exactly.
  customer["updatedAt"] = "T";
  EXPECT_EQ(customer.dump(), R"({"id":"C-7","name":"Wanjiku","phone":"0712","email":"w@x.ke","kraPin":"A123456789Z",)"
                             R"("address":"Limuru","nfcTag":"04A1B2","notes":"gate 4","updatedAt":"T"})");
  EXPECT_EQ(r.json["message"], "Customer saved for instant recall!");
  EXPECT_EQ(r.json["customers"], Stored());
  EXPECT_EQ(StoredIdsAndNames(), (std::vector<std::string>{"C-7:Wanjiku", "C-OLD:Old"}));
  EXPECT_EQ(Call("GET", "/api/quorvi/customers").body,
            StoreJson({{"ok", true}, {"customers", Stored()}}).dump());
}

TEST_F(CustomersTest, ACustomerWithoutANameIsRefusedAndNothingIsWritten) {
  Save({{"id", "C-1"}, {"name", "Kept"}});
  const std::string before = Stored().dump();
  // No name, a blank name and a name that is not text are all refused alike.
  for (const StoreJson& body : {StoreJson::object(), StoreJson{{"name", "   "}, {"phone", "0712"}},
                                StoreJson{{"name", 42}}}) {
    const testing::Reply r = Save(body);
    EXPECT_EQ(r.status, 422) << body;
    EXPECT_EQ(r.body, R"({"ok":false,"error":"Enter customer name."})");
  }
  EXPECT_EQ(Stored().dump(), before);
}

TEST_F(CustomersTest, TheSameRecordIsReplacedAndMovedToTheFront) {
  // A record matches by exact id, or by name in any case together with the phone. Mary shares
  // John's phone and stays in every case, so the phone alone is not enough; "c-1" does not match
  // "C-1".
  struct Case {
    const char* what;
    StoreJson body;
    std::vector<std::string> after;  // "id:name"; "new" stands for a generated id
  } cases[] = {
      {"name in another case, same phone, no id", {{"name", "JOHN kamau"}, {"phone", "0711"}},
       {"new:JOHN kamau", "C-2:Mary"}},
      {"same name, another phone", {{"name", "John Kamau"}, {"phone", "0799"}},
       {"new:John Kamau", "C-1:John Kamau", "C-2:Mary"}},
      {"same id, another name", {{"id", "C-1"}, {"name", "Johnny"}}, {"C-1:Johnny", "C-2:Mary"}},
      {"id differs only in case", {{"id", "c-1"}, {"name", "Kevin"}},
       {"c-1:Kevin", "C-1:John Kamau", "C-2:Mary"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Written afresh for each case, so no case sees the result of the one before.
    SaveStore(suite_.StorePath(kCustomersStore),
              StoreJson::array({{{"id", "C-1"}, {"name", "John Kamau"}, {"phone", "0711"}},
                                {{"id", "C-2"}, {"name", "Mary"}, {"phone", "0711"}}}));
    const std::string id = SavedId(c.body);
    std::vector<std::string> expected = c.after;
    // Taking the text from position 3 keeps the colon, so "new:John Kamau" becomes the generated
    // id followed by ":John Kamau".
    if (expected[0].starts_with("new:")) expected[0] = id + expected[0].substr(3);
    EXPECT_EQ(StoredIdsAndNames(), expected);
  }
}

TEST_F(CustomersTest, DeletesByQueryOrBodyIdAndDropsElementsThatAreNotCustomers) {
  // An id in the query wins over one in the body, for POST as well as DELETE, and its key may be
  // in any case. An id in the body is trimmed, while "C%2D1" is not decoded and matches nothing.
  // The element that is not a customer disappears in each case, even when no id matches.
  struct Case {
    const char* method;
    const char* query;
    StoreJson body;
    std::vector<std::string> after;
  } cases[] = {
      {"DELETE", "id=C-1", StoreJson::object(), {"C-2:Mary"}},
      {"DELETE", "id=C%2D1", StoreJson::object(), {"C-1:John", "C-2:Mary"}},  // taken as written
      {"DELETE", "x=1&ID=C-2", {{"id", "C-1"}}, {"C-1:John"}},
      {"DELETE", "", {{"id", " C-2 "}}, {"C-1:John"}},
      {"POST", "", {{"action", "DELETE"}, {"id", "C-1"}}, {"C-2:Mary"}},
      {"POST", "id=C-2", {{"action", "delete"}, {"id", "C-1"}}, {"C-1:John"}},
      {"DELETE", "id=C-9", StoreJson::object(), {"C-1:John", "C-2:Mary"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.query + " " + c.body.dump());
    SaveStore(suite_.StorePath(kCustomersStore),
              StoreJson::array({{{"id", "C-1"}, {"name", "John"}}, "not a customer", {{"id", "C-2"}, {"name", "Mary"}}}));
    const testing::Reply r = Call(c.method, "/api/quorvi/customers", c.body.dump(), c.query);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(StoredIdsAndNames(), c.after);
    EXPECT_EQ(r.body, StoreJson({{"ok", true}, {"customers", Stored()}}).dump());
  }
}

TEST_F(CustomersTest, ADamagedFileReadsAsEmptyAndIsReplacedByTheNextSave) {
  CreatePrivateFolder(dir_.path() + "data");
  // The first content is not JSON; the second is valid JSON but an object where a list is
  // expected.
  for (const char* content : {"{broken", R"({"id":"C-1"})"}) {
    SCOPED_TRACE(content);
    FILE* f = std::fopen(suite_.StorePath(kCustomersStore).c_str(), "w");
    std::fputs(content, f);
    std::fclose(f);
    EXPECT_EQ(Call("GET", "/api/quorvi/customers").body, R"({"ok":true,"customers":[]})");
    Save({{"id", "C-5"}, {"name", "New"}});
    EXPECT_EQ(StoredIdsAndNames(), (std::vector<std::string>{"C-5:New"}));
  }
}

// The list already holds the generated ids of the next two seconds, so every save without an
// id lands on a taken millisecond, as saves in one millisecond do.
TEST_F(CustomersTest, ConcurrentSavesWithoutIdsAreAllKept) {
  constexpr int kTaken = 2000;
  constexpr int kThreads = 4;
  constexpr int kEach = 10;
  StoreJson list = StoreJson::array();
  const auto now = std::chrono::system_clock::now();
  // One id for each millisecond from now on, covering 2,000 ms.
  for (int i = 0; i < kTaken; ++i)
    list.push_back({{"id", CustomerIdAt(now + milliseconds(i))}, {"name", "Taken " + std::to_string(i)}});
  SaveStore(suite_.StorePath(kCustomersStore), list);

  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([this, t] {
      for (int i = 0; i < kEach; ++i) Save({{"name", "Farmer " + std::to_string(t) + "-" + std::to_string(i)}});
    });
  // All threads must have finished before the file is read, or saves still running would look
  // lost.
  for (std::thread& t : threads) t.join();
  std::set<std::string> ids;
  std::set<std::string> names;
  for (const StoreJson& c : Stored()) {
    // The 17 digits are 8 for the date, 6 for the time and 3 for the milliseconds.
    EXPECT_TRUE(std::regex_match(c["id"].get<std::string>(), std::regex(R"(CUST-\d{17})")));
    ids.insert(c["id"].get<std::string>());
    names.insert(c["name"].get<std::string>());
  }
  // All names differ, so a save overwritten by another thread would show as a missing name: 2000 +
  // 4 x 10 = 2040. The equal count of ids then proves that none was given out twice.
  EXPECT_EQ(names.size(), size_t{kTaken + kThreads * kEach});
  EXPECT_EQ(ids.size(), names.size());
}

// Ids are local time; the table's clock is read in UTC.
class CustomerIdTest : public ::testing::Test {
 protected:
  // Remembers whether TZ was set at all, so that TearDown can tell an unset variable from an empty
  // one. tzset makes the C library take up the change.
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    saved_tz_ = tz ? std::optional<std::string>(tz) : std::nullopt;
    setenv("TZ", "UTC", 1);
    tzset();
  }
  void TearDown() override {
    if (saved_tz_) setenv("TZ", saved_tz_->c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }
  std::optional<std::string> saved_tz_;
};

TEST_F(CustomerIdTest, AnIdInUseMovesOnToTheNextFreeMillisecond) {
  // 2026-03-04 05:06:07.998 UTC
  const std::chrono::system_clock::time_point t{milliseconds(1772600767998)};
  // A lower-case "cust-" id does not block the millisecond. In the last case 998 and 999 are both
  // taken, so the id carries over into the next second, 08.000, and the bare string in the list
  // does no harm.
  struct Case {
    StoreJson list;
    const char* id;
  } cases[] = {
      {StoreJson::array(), "CUST-20260304050607998"},
      {StoreJson::array({{{"id", "CUST-20260304050607997"}}, {{"id", "cust-20260304050607998"}}}),
       "CUST-20260304050607998"},
      {StoreJson::array({{{"id", "CUST-20260304050607998"}}, "CUST-20260304050607999",
                         {{"id", "CUST-20260304050607999"}}}),
       "CUST-20260304050608000"},
  };
  for (const Case& c : cases) EXPECT_EQ(FreeCustomerId(c.list, t), c.id) << c.list;
}

}  // namespace
}  // namespace zc
