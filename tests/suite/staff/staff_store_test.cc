// The staff store file: its defaults, the cache that follows the file on disk, and the good copy
// that keeps access on when the file breaks.
#include "suite/staff/staff_store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "suite/staff/staff_config.h"
#include "support/temp_dir.h"

namespace zc {
namespace {

namespace fs = std::filesystem;

// Each role is flattened into one line of text, so a changed name, view, tab or granted action
// shows up as a readable difference.
TEST(StaffStore, DefaultsAreTheFiveBuiltInRolesAndTheAdministrator) {
  const StoreJson store = DefaultStaffStore();
  // id, name, fullAccess, views, tabs, the eight actions as Y/N.
  const char* expected[] = {
      "admin|Owner / Administrator|1|*|*|YYYYYYYY",
      "manager|Branch / Shift Manager|0|*|customers,hardware,backups,updates,support,about|YYNYYYNN",
      "cashier|Cashier / Front Desk|0|__preset_frontdesk__|customers,hardware|YNNNYNNN",
      "accountant|Accountant / Auditor|0|__preset_finance__|customers,backups,about|NNNYYYNN",
      "viewer|Read-Only Viewer|0|0||NNNNYNNN",
  };
  auto joined = [](const StoreJson& list) {
    std::string out;
    for (const StoreJson& item : list) {
      if (!out.empty()) out += ',';
      out += item.get<std::string>();
    }
    return out;
  };
  // Fatal, because indexing a const JSON array past its end is undefined: the loop must not run on
  // a shorter list.
  ASSERT_EQ(store["roles"].size(), 5u);
  for (size_t i = 0; i < 5; ++i) {
    const StoreJson& role = store["roles"][i];
    std::string actions;
    for (const auto& [name, granted] : role["actions"].items()) actions += granted.get<bool>() ? 'Y' : 'N';
    std::string keys;
    for (const auto& [name, value] : role.items()) keys += name + " ";
    EXPECT_EQ(keys, "id name description isSystem fullAccess allowedViews allowedSuiteTabs actions ");
    EXPECT_EQ(role["id"].get<std::string>() + "|" + role["name"].get<std::string>() + "|" +
                  (role["fullAccess"].get<bool>() ? "1" : "0") + "|" + joined(role["allowedViews"]) + "|" +
                  joined(role["allowedSuiteTabs"]) + "|" + actions,
              expected[i]);
    EXPECT_EQ(role["isSystem"], true);
  }
  EXPECT_EQ(store["roles"][4]["description"],
            "Inspect assigned screens only. All create, edit, delete, refund & settings actions are blocked.");
  const StoreJson& admin = store["users"][0];
  EXPECT_EQ(admin["id"], "usr-admin");
  EXPECT_EQ(admin["name"], "Admin / Owner");
  EXPECT_EQ(admin["username"], "admin");
  EXPECT_EQ(admin["pinHash"], "");
  EXPECT_EQ(admin["createdAt"].get<std::string>().size(), 19u);
  EXPECT_EQ(store["enabled"], false);
  EXPECT_EQ(store["autoLockMinutes"], 0);
}

class StaffStoreFile : public ::testing::Test {
 protected:
  // A fresh stamp is taken for every read; reusing an old one would hide a change on disk from the
  // store's cache.
  StaffSnapshot Current() { return store_.Current(StampOf(path_)); }
  // Bypasses WriteStaffStore, so the good copy is left alone. The temporary stream closes at the
  // end of the statement, so the next stamp sees the whole text.
  void Corrupt(const std::string& text) { std::ofstream(path_, std::ios::trunc) << text; }

  // Members are built in this order: the path needs the folder and the store needs the path.
  testing::TempDir dir_;
  const std::string path_ = dir_.path() + "quorvi_rbac.json";
  StaffStore store_{path_};
};

TEST_F(StaffStoreFile, AnEditOnDiskIsSeenAtTheNextRead) {
  EXPECT_EQ((*Current().store)["enabled"], false);
  const auto first = Current().store;
  EXPECT_EQ(Current().store, first);  // unchanged file: the same object, not read again
  WriteStaffStore(path_, {{"enabled", true}});
  EXPECT_EQ((*Current().store)["enabled"], true);
  Corrupt(R"({"enabled":false, "autoLockMinutes": 7})");  // in place, same inode
  EXPECT_EQ((*Current().store)["autoLockMinutes"], 7);
  EXPECT_EQ(Current().health, StoreHealth::kGood);
}

TEST_F(StaffStoreFile, ABrokenOrMissingStoreReadsAsTheGoodCopy) {
  // This save also leaves the good copy the loop relies on. The value true differs from the
  // default false, so a passing answer cannot have come from the defaults.
  WriteStaffStore(path_, {{"enabled", true}, {"autoLockMinutes", 3}});
  // The first two are not valid JSON; the last two parse, but to an array and a string instead of
  // an object.
  for (const char* broken : {"", "{\"enabled\": tr", "[true]", "\"enabled\""}) {
    SCOPED_TRACE(broken);
    Corrupt(broken);
    const StaffSnapshot s = Current();
    EXPECT_EQ(s.health, StoreHealth::kFromGoodCopy);
    EXPECT_EQ((*s.store)["enabled"], true);
  }
  fs::remove(path_);
  EXPECT_EQ(Current().health, StoreHealth::kFromGoodCopy);

  // With both files gone a new StaffStore is asked, so nothing store_ has read before can supply
  // the answer.
  fs::remove(GoodCopyPath(path_));
  EXPECT_EQ(StaffStore(path_).Current(StampOf(path_)).health, StoreHealth::kGood);  // never saved: the defaults
  // A broken file without a good copy is not the same as no file: the snapshot is marked unusable
  // and reads as disabled, although store_ served an enabled store earlier.
  Corrupt("{");
  const StaffSnapshot unusable = Current();
  EXPECT_EQ(unusable.health, StoreHealth::kUnusable);
  EXPECT_EQ((*unusable.store)["enabled"], false);
}

}  // namespace
}  // namespace zc
