// Reading and saving the suite's JSON store files (tickets, integrations, staff, business...).
// Stateless and safe from any thread; callers hold the suite lock across every
// read-modify-write of a store so that two requests never interleave their saves.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace zc {

// Member order is part of what a store keeps, so stores are ordered JSON.
using StoreJson = nlohmann::ordered_json;

// The store's content, or `defaults` when the file is missing, unreadable, not JSON or of
// another top-level type than `defaults` (an object store stays an object, a list stays a
// list). Bytes that are not UTF-8 are read as U+FFFD, keeping the rest of the user's data.
StoreJson ReadStore(const std::string& path, const StoreJson& defaults);
// The file's content when it can be read and parses to a value of that top-level type;
// nothing otherwise (missing, unreadable, not JSON, another type).
std::optional<StoreJson> ReadStoreIfValid(const std::string& path, StoreJson::value_t type);

// Replaces the file with `value` as JSON indented by two spaces; text that is not UTF-8 is
// written as U+FFFD. The replacement is atomic: a temporary file in the same folder (mode
// 0600) is written, flushed to disk and renamed over the target, then the folder is flushed.
// A missing folder is created with CreatePrivateFolder. Raises std::runtime_error on failure
// and leaves no temporary file behind; the target keeps its previous content unless only the
// final flush of the folder failed.
void SaveStore(const std::string& path, const StoreJson& value);

// Creates `folder` with mode 0700 when it is missing (its parents with the default mode).
// An existing folder keeps its mode. Raises std::runtime_error when it cannot be created.
void CreatePrivateFolder(const std::string& folder);

// Member readers: the member `key` of `obj`, or `fallback` when `obj` is not an object or the
// member is missing or of another JSON type. StoreInt takes integers only (not 2.5 or "2");
// StoreNumber takes any number.
std::string StoreString(const StoreJson& obj, const std::string& key, const std::string& fallback);
int64_t StoreInt(const StoreJson& obj, const std::string& key, int64_t fallback);
double StoreNumber(const StoreJson& obj, const std::string& key, double fallback);
bool StoreBool(const StoreJson& obj, const std::string& key, bool fallback);
// An empty array or object when the member is missing or of another type.
StoreJson StoreArray(const StoreJson& obj, const std::string& key);
StoreJson StoreObject(const StoreJson& obj, const std::string& key);

}  // namespace zc
