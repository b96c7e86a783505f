// Which files of the exports folder a client may download by name. Stateless; safe from any
// thread.
#pragma once

#include <string_view>

namespace zc {

// The content type of an export file named `name`, or nullptr when the name is not a bare name
// of a report page (.html) or a CSV file (.csv): empty, or holding anything but ASCII letters,
// digits, "_", "-" and ".", or beginning with ".", or holding "..". Such a name can go into a
// Content-Disposition header as it is.
const char* ExportContentType(std::string_view name);

}  // namespace zc
