/*
 * Checks which export file names get a content type; a null result means the name is refused.
 */
#include "api/export_download.h"

#include <gtest/gtest.h>

#include <string>

namespace zc {
namespace {

TEST(ExportContentType, OnlyBareNamesOfPagesAndCsvFiles) {
  EXPECT_STREQ(ExportContentType("coop_weigh_ins_audit.csv"), "text/csv; charset=utf-8");
  EXPECT_STREQ(ExportContentType("1_daily_intake_signoff.html"), "text/html; charset=utf-8");
  EXPECT_STREQ(ExportContentType("Report-2.HTML"), "text/html; charset=utf-8");
  for (const char* refused :
       {"", "..", "../x", "../x.csv", "a/b.csv", "a\\b.csv", "/etc/x.csv", "x..csv", ".x.csv",
        "x.csv.tmp", "x.txt", "x", "a b.csv", "x\".csv", "x\r\n.csv", "%2e%2e.csv", "r\xC3\xA9.csv"})
    EXPECT_EQ(ExportContentType(refused), nullptr) << refused;
  // The explicit length keeps the NUL inside the name; a plain literal would end there and test
  // just "x".
  EXPECT_EQ(ExportContentType(std::string("x\0.csv", 6)), nullptr);
}

}  // namespace
}  // namespace zc
