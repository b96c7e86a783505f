// Whole-file reads and writes and folder creation. Errors are raised as std::runtime_error.
#pragma once

#include <string>
#include <string_view>

namespace zc {

bool FileExists(const std::string& path);
// The folder's name ending in "/".
std::string WithTrailingSlash(std::string folder);
// Creates the folder and any missing parents; raises when that is impossible.
void CreateFolders(const std::string& folder);
// Creates the folder that will hold the file path.
void CreateParentFolders(const std::string& path);
std::string ReadWholeFile(const std::string& path);
// Writes every byte to the open file, retrying short writes; false with errno set on failure.
bool WriteAll(int fd, std::string_view bytes);
// Replaces the file with the given bytes (written to a temporary file, then renamed into place).
void WriteWholeFile(const std::string& path, std::string_view bytes);

}  // namespace zc
