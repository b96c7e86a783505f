/*
 * Maps an export file name to its content type, refusing a name with a path separator or ".."
 * before looking at the extension.
 */
#include "api/export_download.h"

#include <algorithm>

#include "platform/text.h"

namespace zc {

const char* ExportContentType(std::string_view name) {
  const bool bare = !name.empty() && name.front() != '.' &&
                    name.find("..") == std::string_view::npos &&
                    std::all_of(name.begin(), name.end(), [](char c) {
                      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                             (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
                    });
  if (!bare) return nullptr;
  // Lowered for the extension test alone, so "Report.CSV" counts as a CSV file, while
  // "report.csv.bak" gets nullptr.
  const std::string lower = LowerAscii(name);
  if (lower.ends_with(".csv")) return "text/csv; charset=utf-8";
  if (lower.ends_with(".html")) return "text/html; charset=utf-8";
  return nullptr;
}

}  // namespace zc
