// Reading a modem's answers to AT commands. An answer is judged by its whole lines (those already
// ended by CR or LF), so a line still arriving is never mistaken for a result. Stateless.
#pragma once

#include <string_view>

namespace zc {

// A line "ERROR", or one starting "+CMS ERROR" or "+CME ERROR" (an error with its code).
bool HasErrorLine(std::string_view answer);
// A line "OK".
bool HasOkLine(std::string_view answer);
// A line starting with prefix.
bool HasLineStarting(std::string_view answer, std::string_view prefix);
// An "OK" or an error line: the command is over.
bool HasFinalResult(std::string_view answer);

}  // namespace zc
