/*
 * Cuts a modem's answer into finished lines and tests each one, so callers can apply these
 * functions again and again to a growing buffer.
 */
#include "suite/devices/at_answer.h"

#include "platform/text.h"

namespace zc {

namespace {

template <typename Test>
bool AnyWholeLine(std::string_view answer, Test test) {
  size_t start = 0;
  for (size_t i = 0; i < answer.size(); ++i) {
    if (answer[i] != '\r' && answer[i] != '\n') continue;
    // Skips the empty lines between CR and LF. "\r\nOK" holds no finished line yet; "\r\nOK\r"
    // does. Text after the last line break is never tested.
    if (i > start && test(answer.substr(start, i - start))) return true;
    start = i + 1;
  }
  return false;
}

}  // namespace

bool HasErrorLine(std::string_view answer) {
  return AnyWholeLine(answer, [](std::string_view line) {
    return line == "ERROR" || StartsWith(line, "+CMS ERROR") || StartsWith(line, "+CME ERROR");
  });
}

bool HasOkLine(std::string_view answer) {
  return AnyWholeLine(answer, [](std::string_view line) { return line == "OK"; });
}

bool HasLineStarting(std::string_view answer, std::string_view prefix) {
  return AnyWholeLine(answer, [prefix](std::string_view line) { return StartsWith(line, prefix); });
}

bool HasFinalResult(std::string_view answer) { return HasOkLine(answer) || HasErrorLine(answer); }

}  // namespace zc
