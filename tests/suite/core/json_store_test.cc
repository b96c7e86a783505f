#include "suite/core/json_store.h"

#include <signal.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/files.h"
#include "support/temp_dir.h"

namespace zc {
namespace {

namespace fs = std::filesystem;

// Bypasses SaveStore, so broken JSON and invalid UTF-8 reach the disk byte for byte.
void WriteRaw(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// The mask drops the file type bits and keeps the permission bits, so the result compares directly
// with 0600 or 0700. If stat fails, the zeroed struct gives 0.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// A set makes the result independent of directory order. Hidden names are listed too, so a
// leftover temporary file shows up whatever it is called.
std::set<std::string> NamesIn(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename());
  return names;
}

TEST(JsonStore, SaveWritesIndentedJsonThatReadsBackInMemberOrder) {
  testing::TempDir dir;
  const std::string path = dir.path() + "store.json";
  StoreJson value = StoreJson::object();
  value["zeta"] = 1;
  value["alpha"] = "Wanjir\xC5\xA9";
  value["mid"] = StoreJson::array({true, nullptr});

  SaveStore(path, value);

  EXPECT_EQ(ReadWholeFile(path),
            "{\n  \"zeta\": 1,\n  \"alpha\": \"Wanjir\xC5\xA9\",\n  \"mid\": [\n    true,\n"
            "    null\n  ]\n}");
  const StoreJson back = ReadStore(path, StoreJson::object());
  // Comparing the dumps checks member order too. Sorted members would put "alpha" first, not
  // "zeta".
  EXPECT_EQ(back.dump(), value.dump());
  EXPECT_EQ(back.begin().key(), "zeta");
}

// The type of the defaults decides which top-level type is accepted: with an object as default,
// the valid text [1, 2] is refused just like broken JSON.
TEST(JsonStore, UnusableFileGivesTheDefaults) {
  const StoreJson object_defaults = {{"tickets", StoreJson::array()}};
  const StoreJson array_defaults = StoreJson::array({"seed"});
  const struct {
    const char* name;
    const char* content;  // nullptr: no file at all
    StoreJson defaults;
  } cases[] = {
      {"missing file", nullptr, object_defaults},
      {"empty file", "", object_defaults},
      {"blank file", " \n", array_defaults},
      {"broken JSON", "{\"tickets\": [", object_defaults},
      {"trailing garbage", "{} x", object_defaults},
      {"array for an object store", "[1, 2]", object_defaults},
      {"object for a list store", "{\"a\": 1}", array_defaults},
      {"null", "null", object_defaults},
      {"bare string", "\"text\"", array_defaults},
  };
  for (const auto& c : cases) {
    // A new folder for each case keeps one case's file from being read by another.
    testing::TempDir dir;
    const std::string path = dir.path() + "store.json";
    if (c.content) WriteRaw(path, c.content);
    EXPECT_EQ(ReadStore(path, c.defaults), c.defaults) << c.name;
  }
}

TEST(JsonStore, MemberReadersFallBackWhenMissingOrOfAnotherType) {
  const StoreJson obj = StoreJson::parse(R"({"s": "text", "i": 7, "neg": -3, "f": 2.5,
      "b": true, "a": [1], "o": {"k": 1}, "n": null, "huge": 18446744073709551615,
      "num_text": "5"})");

  EXPECT_EQ(StoreString(obj, "s", "d"), "text");
  // The defaults differ from the stored values, so a reader that wrongly fell back would be
  // noticed.
  EXPECT_EQ(StoreInt(obj, "i", -1), 7);
  EXPECT_EQ(StoreInt(obj, "neg", -1), -3);
  EXPECT_EQ(StoreNumber(obj, "f", -1), 2.5);
  // An integer is accepted where a number is wanted. The reverse fails below, where StoreInt
  // refuses 2.5.
  EXPECT_EQ(StoreNumber(obj, "i", -1), 7.0);
  EXPECT_TRUE(StoreBool(obj, "b", false));
  EXPECT_EQ(StoreArray(obj, "a"), StoreJson::array({1}));
  EXPECT_EQ(StoreObject(obj, "o"), StoreJson({{"k", 1}}));

  for (const char* key : {"missing", "n", "a", "o", "b", "i"}) {
    EXPECT_EQ(StoreString(obj, key, "d"), "d") << key;
  }
  // Nothing is converted: 2.5 is not cut to 2, the text "5" is not parsed and true does not count
  // as 1.
  for (const char* key : {"missing", "n", "f", "s", "num_text", "b", "huge"}) {
    EXPECT_EQ(StoreInt(obj, key, -1), -1) << key;
  }
  for (const char* key : {"missing", "n", "num_text", "b"}) {
    EXPECT_EQ(StoreNumber(obj, key, -1), -1) << key;
  }
  for (const char* key : {"missing", "n", "i", "s"}) {
    EXPECT_TRUE(StoreBool(obj, key, true)) << key;
  }
  for (const char* key : {"missing", "n", "o", "s"}) {
    EXPECT_EQ(StoreArray(obj, key), StoreJson::array()) << key;
  }
  for (const char* key : {"missing", "n", "a", "s"}) {
    EXPECT_EQ(StoreObject(obj, key), StoreJson::object()) << key;
  }
  // A container that is not an object has no members to find, and "0" is not taken as an array
  // index.
  const StoreJson not_an_object = StoreJson::array({"s"});
  EXPECT_EQ(StoreString(not_an_object, "s", "d"), "d");
  EXPECT_EQ(StoreInt(not_an_object, "0", 4), 4);
}

TEST(JsonStore, InvalidUtf8IsReplacedOnSaveAndRepairedOnRead) {
  testing::TempDir dir;
  const std::string path = dir.path() + "store.json";
  const std::string replacement = "\xEF\xBF\xBD";

  // FF can never occur in UTF-8. The JSON library's default dump throws on such text, so the save
  // has to replace the byte itself.
  StoreJson value = {{"name", "ok \xFF end"}};
  ASSERT_NO_THROW(SaveStore(path, value));
  EXPECT_EQ(ReadStore(path, StoreJson::object()),
            StoreJson({{"name", "ok " + replacement + " end"}}));

  // Written by something else: a stray byte and a cut-off sequence; the other members survive.
  WriteRaw(path, "{\"name\": \"Wanjir\xC5\xA9 \xC3\", \"note\": \"a\xFF\xFE\", \"litres\": 12}");
  // The lone C3 announces a second byte, but the closing quote follows. Only C3 may be replaced;
  // taking the quote along would break the document. FF and FE each become one replacement
  // character.
  const StoreJson read = ReadStore(path, StoreJson::object());
  const StoreJson repaired = {{"name", "Wanjir\xC5\xA9 " + replacement},
                              {"note", "a" + replacement + replacement},
                              {"litres", 12}};
  EXPECT_EQ(read, repaired);
  // Repaired text has to be valid for the next save as well.
  ASSERT_NO_THROW(SaveStore(path, read));
}

TEST(JsonStore, SaveCreatesAPrivateFolderAndPrivateFiles) {
  testing::TempDir dir;
  // Neither "app" nor "data" exists yet, so the save has to create more than one level.
  const std::string folder = dir.path() + "app/data";
  const std::string path = folder + "/store.json";

  SaveStore(path, StoreJson::object());
  EXPECT_EQ(ModeOf(folder), 0700u);
  EXPECT_EQ(ModeOf(path), 0600u);

  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);  // a file left readable by an older copy
  // The wider mode of the old file must not carry over to its replacement.
  SaveStore(path, StoreJson::array());
  EXPECT_EQ(ModeOf(path), 0600u);
}

TEST(JsonStore, APrivateFolderNamedWithATrailingSlashIsPrivateItself) {
  testing::TempDir dir;
  CreatePrivateFolder(dir.path() + "state/ledger/");
  EXPECT_EQ(ModeOf(dir.path() + "state/ledger"), 0700u);
}

// Gives the process a file size limit for its lifetime, so a write past it fails (EFBIG)
// instead of raising SIGXFSZ.
class FileSizeLimit {
 public:
  // The signal is ignored before the limit is set, so there is no moment in which a long write
  // could kill the process.
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    // Only the soft limit is lowered. The hard limit stays, since an unprivileged process could
    // not raise it again afterwards.
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  // The limit is lifted before the old signal handler returns, the reverse of the order in which
  // they were set.
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit saved_{};
  sighandler_t old_handler_;
};

TEST(JsonStore, FailedSaveKeepsTheOldFileAndLeavesNoTemporaryFile) {
  testing::TempDir dir;
  const std::string path = dir.path() + "store.json";
  const StoreJson old_value = {{"kept", true}};
  SaveStore(path, old_value);
  const std::string old_bytes = ReadWholeFile(path);

  {  // the disk fills up half-way through the write
    // The value needs over 64 KiB and the limit is 1 KiB, so the write fails part-way. The limit
    // covers the whole process, so the block ends it right after the save.
    FileSizeLimit limit(1024);
    EXPECT_THROW(SaveStore(path, {{"big", std::string(64 * 1024, 'x')}}), std::runtime_error);
  }
  EXPECT_EQ(ReadWholeFile(path), old_bytes);
  EXPECT_EQ(NamesIn(dir.path()), std::set<std::string>{"store.json"});

  // A folder stands where the file should go: the rename itself fails.
  const std::string blocked = dir.path() + "blocked.json";
  fs::create_directory(blocked);
  // With a file inside, the folder cannot be removed by a plain rmdir to make way for the rename.
  WriteRaw(blocked + "/inside", "x");
  EXPECT_THROW(SaveStore(blocked, old_value), std::runtime_error);
  EXPECT_EQ(NamesIn(dir.path()), (std::set<std::string>{"store.json", "blocked.json"}));
}

TEST(JsonStore, SaveRenamesATemporaryFileFromTheSameFolder) {
  testing::TempDir dir;
  const std::string path = dir.path() + "store.json";
  SaveStore(path, StoreJson::object());  // an old file to replace

  // Non-blocking, so that a save causing no events fails the check on n instead of hanging in
  // read.
  const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(fd, 0);
  // The watch starts after the first save, so only the replacing save is recorded.
  ASSERT_GE(::inotify_add_watch(fd, dir.path().c_str(), IN_CREATE | IN_MOVED_FROM | IN_MOVED_TO),
            0);
  SaveStore(path, {{"a", 1}});

  // The records are read in place through a cast, so the buffer needs the alignment of
  // inotify_event.
  alignas(inotify_event) char buffer[4096];
  const ssize_t n = ::read(fd, buffer, sizeof buffer);
  ::close(fd);
  ASSERT_GT(n, 0);
  std::vector<std::pair<uint32_t, std::string>> events;
  for (ssize_t at = 0; at < n;) {
    const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
    events.emplace_back(e->mask & (IN_CREATE | IN_MOVED_FROM | IN_MOVED_TO), e->name);
    // Records vary in length: the fixed header is followed by len bytes of padded name, and the
    // next record starts after both.
    at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
  }
  // One create and the two halves of one rename are expected. A temporary file made in another
  // folder would show only the move in, and writing store.json in place would show no move.
  ASSERT_EQ(events.size(), 3u);
  const std::string tmp = events[0].second;
  EXPECT_EQ(events[0].first, uint32_t{IN_CREATE});
  EXPECT_NE(tmp, "store.json");
  EXPECT_EQ(events[1], std::make_pair(uint32_t{IN_MOVED_FROM}, tmp));
  EXPECT_EQ(events[2], std::make_pair(uint32_t{IN_MOVED_TO}, std::string("store.json")));
  EXPECT_EQ(ReadStore(path, StoreJson::object()), StoreJson({{"a", 1}}));
}

}  // namespace
}  // namespace zc
