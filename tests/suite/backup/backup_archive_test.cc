/*
 * Checks the plain archive format from both sides. ArchiveWriter takes files one by one and
 * completes the JSON on Commit; ReadArchive parses such a file, puts each entry's decoded bytes
 * into a file in a work folder and returns the descriptions. The tests fix the exact output, read
 * it back, accept other JSON spellings of it, and require that a refused archive leaves nothing
 * behind.
 */
#include "suite/backup/backup_archive.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include <nlohmann/json.hpp>
#include <string>

#include "platform/base64.h"
#include "platform/files.h"
#include "platform/sha256.h"
#include "support/temp_dir.h"

namespace zc {
namespace {

// The quotes in the name make the writer escape them and the reader undo it.
const ArchiveInfo kInfo{"zarvo-coop", "Zarvo \"Coop\"", "1.2.0", "2026-03-01 08:15:00",
                        "QVM-0123456789ab"};

TEST(BackupArchive, WritesTheArchiveByteForByte) {
  testing::TempDir dir;
  WriteWholeFile(dir.path() + "store.json", R"({"a":1})");
  ArchiveWriter writer(dir.path() + "archive.json", kInfo);
  ASSERT_TRUE(writer.AddFile("store.json", "json", dir.path() + "store.json"));
  // A file that can't be read is reported by false and adds no entry; the archive goes on, and the
  // count below stays at 1.
  EXPECT_FALSE(writer.AddFile("gone.json", "json", dir.path() + "gone.json"));
  writer.Commit();
  EXPECT_EQ(writer.packed_files(), 1);
  // Member order and spacing are fixed too. The store has 7 bytes, two full groups of three and
  // one byte over, hence the two padding signs.
  EXPECT_EQ(ReadWholeFile(dir.path() + "archive.json"),
            R"({"magic":"QUORVI_BACKUP_ARCHIVE_V1","appSlug":"zarvo-coop",)"
            R"("appName":"Zarvo \"Coop\"","version":"1.2.0","createdAt":"2026-03-01 08:15:00",)"
            R"("machineId":"QVM-0123456789ab","files":[{"name":"store.json","kind":"json",)"
            R"("size":7,"sha256":"015abd7f5cc57a2dd94b7590f04ad8084273905ee33ec5cebeae62276a97f862",)"
            R"("dataBase64":"eyJhIjoxfQ=="}]})");
}

// Files larger than one chunk, and none at all, still give entries a JSON reader takes back.
TEST(BackupArchive, LargeAndEmptyFilesReadBack) {
  testing::TempDir dir;
  // Two bytes more than a multiple of three, so the encoded text ends in one padding sign.
  std::string big(3 * 1024 * 1024 + 2, '\0');
  // A pattern of 253 values does not line up with chunks sized in powers of two, so a swapped or
  // repeated chunk changes the content.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i % 253);
  WriteWholeFile(dir.path() + "ledger.sqlite3", big);
  WriteWholeFile(dir.path() + "empty.json", "");
  ArchiveWriter writer(dir.path() + "archive.json", kInfo);
  ASSERT_TRUE(writer.AddFile("ledger.sqlite3", "sqlite", dir.path() + "ledger.sqlite3"));
  ASSERT_TRUE(writer.AddFile("empty.json", "json", dir.path() + "empty.json"));
  writer.Commit();

  const auto archive = nlohmann::json::parse(ReadWholeFile(dir.path() + "archive.json"));
  const auto& files = archive.at("files");
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].at("size"), big.size());
  EXPECT_EQ(files[0].at("sha256"), Sha256Hex(big));
  EXPECT_EQ(Base64Decode(files[0].at("dataBase64").get<std::string>()), big);
  EXPECT_EQ(files[1].at("size"), 0);
  EXPECT_EQ(files[1].at("dataBase64"), "");
}

std::vector<std::string> FilesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    names.push_back(e.path().filename().string());
  }
  return names;
}

TEST(BackupArchive, ReadsBackWhatItWrote) {
  testing::TempDir dir;
  // One byte over a multiple of three this time, which ends in two padding signs.
  std::string big(3 * 1024 * 1024 + 1, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i % 241);
  WriteWholeFile(dir.path() + "ledger.sqlite3", big);
  WriteWholeFile(dir.path() + "store.json", "{}");
  ArchiveWriter writer(dir.path() + "archive.json", kInfo);
  ASSERT_TRUE(writer.AddFile("ledger.sqlite3", "sqlite", dir.path() + "ledger.sqlite3"));
  ASSERT_TRUE(writer.AddFile("caf\xC3\xA9 \"q\".json", "json", dir.path() + "store.json"));
  writer.Commit();

  std::filesystem::create_directory(dir.path() + "work");
  ArchiveContents contents;
  std::string error;
  ASSERT_TRUE(ReadArchive(dir.path() + "archive.json", dir.path() + "work", &contents, &error));
  EXPECT_EQ(contents.magic, kArchiveMagic);
  EXPECT_EQ(contents.info.app_name, kInfo.app_name);
  EXPECT_EQ(contents.info.machine_id, kInfo.machine_id);
  ASSERT_EQ(contents.files.size(), 2u);
  // size and sha256 are what the archive states, while the actual_ fields are measured from the
  // decoded bytes. The caller can compare them; reading alone does not demand a digest, as the
  // next test has none.
  const ArchiveEntry& db = contents.files[0];
  EXPECT_EQ(db.kind, "sqlite");
  EXPECT_EQ(db.size, static_cast<int64_t>(big.size()));
  EXPECT_EQ(db.actual_size, big.size());
  EXPECT_EQ(db.actual_sha256, db.sha256);
  EXPECT_EQ(ReadWholeFile(db.data_path), big);
  EXPECT_EQ(contents.files[1].name, "caf\xC3\xA9 \"q\".json");
  EXPECT_EQ(ReadWholeFile(contents.files[1].data_path), "{}");
}

// Another writer's spelling: members in another order, escapes, unknown members, blanks.
TEST(BackupArchive, ReadsAnyJsonSpellingOfTheSameArchive) {
  testing::TempDir dir;
  WriteWholeFile(dir.path() + "a.json",
                 "{ \"files\" : [ 7, { \"dataBase64\" : \"P\\/8=\", \"extra\": {\"x\": [1, null]},"
                 " \"name\": \"n\\u00e9\\ud83d\\ude00\", \"size\": 2, \"kind\": 5 } ],"
                 " \"magic\": \"QUORVI_BACKUP_ARCHIVE_V1\", \"appSlug\": true }\n");
  ArchiveContents contents;
  std::string error;
  ASSERT_TRUE(ReadArchive(dir.path() + "a.json", dir.path(), &contents, &error)) << error;
  EXPECT_EQ(contents.magic, kArchiveMagic);
  EXPECT_EQ(contents.info.app_slug, "");
  ASSERT_EQ(contents.files.size(), 1u);
  EXPECT_EQ(contents.files[0].name, "n\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_EQ(contents.files[0].kind, "");
  EXPECT_EQ(contents.files[0].size, 2);
  EXPECT_EQ(ReadWholeFile(contents.files[0].data_path), "\x3f\xff");
}

TEST(BackupArchive, RefusesWhatIsNotAnArchiveAndLeavesNoEntryFiles) {
  // In the fourth and fifth texts the first entry is complete before the second fails, so its file
  // may already exist and must be removed again. The last name holds half of a surrogate pair,
  // which stands for no character.
  const char* cases[] = {
      "",
      "[]",
      R"({"files":[)",
      R"({"files":[{"name":"a","dataBase64":"AAAA"},{"dataBase64":"AA"}]})",
      R"({"files":[{"dataBase64":"AAAA","name":"a"}, {"dataBase64":"A!AA"}]})",
      R"({"files":[{"dataBase64":"AAAA"}]} trailing)",
      R"({"files":[{"dataBase64":"AAAA","name":"\ud800"}]})",
  };
  for (const char* text : cases) {
    // A new folder for each case, so files left by one can't be blamed on the next.
    testing::TempDir dir;
    WriteWholeFile(dir.path() + "a.json", text);
    std::filesystem::create_directory(dir.path() + "work");
    ArchiveContents contents;
    std::string error;
    EXPECT_FALSE(ReadArchive(dir.path() + "a.json", dir.path() + "work", &contents, &error)) << text;
    EXPECT_EQ(error, kArchiveUnreadableMessage);
    EXPECT_TRUE(FilesIn(dir.path() + "work").empty()) << text;
    // The descriptions must go as well, since their data paths would point to deleted files.
    EXPECT_TRUE(contents.files.empty());
  }
}

}  // namespace
}  // namespace zc
