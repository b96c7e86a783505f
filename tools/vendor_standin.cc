// vendor-standin: a local stand-in for the vendor's service, for tests and demos. It answers every
// vendor call the suite makes (support tickets, error reports, the update manifest and download,
// remote backups, the team sync push) and records every request exactly as it arrived. Options,
// ports and the record's format: see standin_server.h.
//
// Remote backups are kept per vault, as the vendor does: a vault is the trimmed, lower-cased
// "email" of the call, or its "machine_id" when the e-mail is empty, and each copy keeps the
// "vault_proof" it was uploaded with. Status lists, newest first, only the copies of the caller's
// vault with the same proof ({"ok":true,"backups":[{"id","filename","device_name","app_version",
// "created_at","size"}...]}); a download or delete of any other copy answers 404 "Backup not
// found."; a call without a proof answers 403.
//
// The team sync room: every push is recorded; the stand-in keeps a queue of actions per
// "room_code", which a push with "consume_queue" true hands over as "queued_actions" and
// empties, and a push with it false leaves alone (answering an empty list).
//
// Control routes for tests (never recorded):
//   GET  /_standin/requests  the record
//   GET  /redirect?to=URL    a 302 to URL (recorded like the vendor calls)
//   POST /_standin/reset     forgets the record, the stored backups and every mode
//   POST /_standin/mode      any of {"down":bool} (503 to every vendor call), {"stall_ms":N}
//                            (hold every vendor call N ms, or until a reset), {"manifest":{...}},
//                            {"manifest_text":"..."} (served as-is in place of the manifest),
//                            {"manifest_status":N} (the manifest's HTTP status),
//                            {"download_body":"..."}, {"download_file":"PATH"} (that file's
//                            bytes in place of download_body), {"download_filler_bytes":N} (that
//                            many bytes, sent chunked, in place of either),
//                            {"download_stall_after_bytes":N} (the chunked download sends N
//                            filler bytes, then holds the reply open until the client goes, a
//                            reset, or the stand-in stops)
//   POST /_standin/sync-queue {"room_code":"...","actions":[...]} appends to that room's queue
#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>

#include "standin_server.h"

namespace {

using standin::Json;
using standin::kJsonType;
using standin::ReplyJson;

Json DefaultManifest() {
  return Json{{"latest_version", "1.2.0"},
              {"release_notes", ""},
              {"binary_update_url", ""},
              {"binary_sha256", ""}};
}

std::string TrimmedLower(std::string text) {
  const size_t start = text.find_first_not_of(" \t\r\n");
  text = start == std::string::npos ? "" : text.substr(start, text.find_last_not_of(" \t\r\n") - start + 1);
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The vault a call names: its e-mail, or its machine id when the e-mail is empty.
std::string VaultOf(const Json& call) {
  const std::string email = TrimmedLower(call.value("email", ""));
  return email.empty() ? call.value("machine_id", "") : email;
}

bool Owns(const Json& backup, const Json& call) {
  return backup["vault"] == VaultOf(call) && backup["vault_proof"] == call.value("vault_proof", "");
}

size_t DecodedSize(const std::string& base64) {
  size_t padding = 0;
  for (auto it = base64.rbegin(); it != base64.rend() && *it == '='; ++it) ++padding;
  return base64.size() / 4 * 3 - std::min(padding, base64.size() / 4 * 3);
}

std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string UtcNow() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

class VendorState {
 public:
  void Record(const httplib::Request& req) { log_.Record(req); }
  std::string RecordJson() { return log_.Text(); }

  void Reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    log_.Clear();
    ++resets_;
    stall_wake_.notify_all();
    backups_ = Json::array();
    tickets_ = 0;
    backup_ids_ = 0;
    down_ = false;
    stall_ms_ = 0;
    manifest_ = DefaultManifest();
    manifest_text_.clear();
    manifest_status_ = 200;
    download_body_.clear();
    download_file_.clear();
    download_filler_bytes_ = 0;
    download_stall_after_bytes_ = 0;
    sync_queues_ = Json::object();
  }

  void QueueSyncActions(const Json& control) {
    std::lock_guard<std::mutex> lock(mutex_);
    Json& queue = sync_queues_[control.at("room_code").get<std::string>()];
    if (!queue.is_array()) queue = Json::array();
    for (const Json& action : control.at("actions")) queue.push_back(action);
  }

  // The room's queue, emptied, when the push consumes it; an empty list otherwise.
  Json TakeSyncQueue(const Json& push) {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::string room = push.value("room_code", "");
    if (!push.value("consume_queue", false) || !sync_queues_.contains(room)) return Json::array();
    Json queue = std::move(sync_queues_[room]);
    sync_queues_.erase(room);
    return queue;
  }

  void SetMode(const Json& mode) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (mode.contains("down")) down_ = mode["down"].get<bool>();
    if (mode.contains("stall_ms")) stall_ms_ = mode["stall_ms"].get<int>();
    if (mode.contains("manifest")) manifest_ = mode["manifest"];
    if (mode.contains("manifest_text")) manifest_text_ = mode["manifest_text"].get<std::string>();
    if (mode.contains("manifest_status")) manifest_status_ = mode["manifest_status"].get<int>();
    if (mode.contains("download_body")) download_body_ = mode["download_body"].get<std::string>();
    if (mode.contains("download_file")) download_file_ = mode["download_file"].get<std::string>();
    if (mode.contains("download_filler_bytes"))
      download_filler_bytes_ = mode["download_filler_bytes"].get<size_t>();
    if (mode.contains("download_stall_after_bytes"))
      download_stall_after_bytes_ = mode["download_stall_after_bytes"].get<size_t>();
  }

  // Holds the call for the stall time (cut short by a reset or the shutdown); true when the
  // vendor is down.
  bool StallThenIsDown() {
    std::unique_lock<std::mutex> lock(mutex_);
    const int resets = resets_;
    stall_wake_.wait_for(lock, std::chrono::milliseconds(stall_ms_),
                         [&] { return standin::Stopping() || resets != resets_; });
    return down_;
  }
  void WakeStalledCalls() { stall_wake_.notify_all(); }
  void HoldWhileWritable(httplib::DataSink& sink) {
    std::unique_lock<std::mutex> lock(mutex_);
    const int resets = resets_;
    while (!standin::Stopping() && resets == resets_ && sink.is_writable())
      stall_wake_.wait_for(lock, std::chrono::milliseconds(50));
  }

  Json NewTicket() {
    std::lock_guard<std::mutex> lock(mutex_);
    return Json{{"ok", true}, {"ticket_ref", "TCK-" + std::to_string(++tickets_)}};
  }

  void ServeManifest(httplib::Response& res) {
    std::lock_guard<std::mutex> lock(mutex_);
    res.status = manifest_status_;
    res.set_content(manifest_text_.empty() ? manifest_.dump() : manifest_text_, kJsonType);
  }

  void ServeDownload(httplib::Response& res) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (download_filler_bytes_ == 0 && download_stall_after_bytes_ == 0) {
      res.set_content(download_file_.empty() ? download_body_ : FileBytes(download_file_),
                      "application/octet-stream");
      return;
    }
    const size_t stall_at = download_stall_after_bytes_;
    const size_t total = stall_at > 0 ? stall_at : download_filler_bytes_;
    res.set_chunked_content_provider(
        "application/octet-stream",
        [this, total, stall_at, sent = size_t{0}](size_t, httplib::DataSink& sink) mutable {
          static const std::string chunk(64 * 1024, 'x');
          const size_t n = std::min(chunk.size(), total - sent);
          if (n > 0) {
            sent += n;
            return sink.write(chunk.data(), n);
          }
          if (stall_at > 0) {
            HoldWhileWritable(sink);
            return false;
          }
          sink.done();
          return true;
        });
  }

  Json StoreBackup(const Json& upload) {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::string id = "BK-" + std::to_string(++backup_ids_);
    Json backup = {{"id", id}, {"vault", VaultOf(upload)}, {"created_at", UtcNow()}};
    for (const char* member : {"vault_proof", "filename", "device_name", "app_version", "backup_base64"})
      backup[member] = upload.value(member, "");
    backups_.push_back(backup);
    return Json{{"ok", true}, {"backup_id", id}};
  }

  // The copies of the caller's vault, newest first, without their content.
  Json ListBackups(const Json& call) {
    std::lock_guard<std::mutex> lock(mutex_);
    Json list = Json::array();
    for (auto it = backups_.rbegin(); it != backups_.rend(); ++it) {
      if (!Owns(*it, call)) continue;
      Json entry;
      for (const char* member : {"id", "filename", "device_name", "app_version", "created_at"})
        entry[member] = (*it)[member];
      entry["size"] = DecodedSize((*it)["backup_base64"].get<std::string>());
      list.push_back(entry);
    }
    return Json{{"ok", true}, {"backups", list}};
  }

  // The caller's copy with that id, or null.
  Json FindBackup(const Json& call, const std::string& id) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Json& backup : backups_)
      if (backup["id"] == id && Owns(backup, call)) return backup;
    return nullptr;
  }

  bool DeleteBackup(const Json& call, const std::string& id) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = backups_.begin(); it != backups_.end(); ++it) {
      if ((*it)["id"] == id && Owns(*it, call)) {
        backups_.erase(it);
        return true;
      }
    }
    return false;
  }

 private:
  std::mutex mutex_;
  std::condition_variable stall_wake_;
  standin::RequestLog log_;
  Json backups_ = Json::array();
  int tickets_ = 0;
  int backup_ids_ = 0;
  bool down_ = false;
  int stall_ms_ = 0;
  Json manifest_ = DefaultManifest();
  std::string manifest_text_;
  int manifest_status_ = 200;
  std::string download_body_;
  std::string download_file_;
  int resets_ = 0;  // a held download ends at the next reset
  size_t download_filler_bytes_ = 0;
  size_t download_stall_after_bytes_ = 0;
  Json sync_queues_ = Json::object();  // room code -> queued actions
};

Json ParsedBody(const httplib::Request& req) {
  Json body = Json::parse(req.body, nullptr, false);
  return body.is_object() ? body : Json::object();
}

// Every vendor call: recorded, held for the stall time, then answered (503 while down).
httplib::Server::Handler VendorCall(VendorState& state,
                                    std::function<void(const httplib::Request&, httplib::Response&)> answer) {
  return [&state, answer](const httplib::Request& req, httplib::Response& res) {
    state.Record(req);
    if (state.StallThenIsDown()) {
      ReplyJson(res, 503, {{"ok", false}, {"error", "Service unavailable."}});
      return;
    }
    answer(req, res);
  };
}

const Json kNotFound = {{"ok", false}, {"error", "Backup not found."}};
const Json kNoProof = {{"ok", false}, {"error", "Enter your backup password to see Remote Cloud copies."}};

// A vault call: answered 403 without a proof, else by `answer` with the parsed body.
httplib::Server::Handler VaultCall(VendorState& state,
                                   std::function<void(const Json&, const httplib::Request&, httplib::Response&)> answer) {
  return VendorCall(state, [answer](const httplib::Request& req, httplib::Response& res) {
    const Json call = ParsedBody(req);
    if (call.value("vault_proof", "").empty()) return ReplyJson(res, 403, kNoProof);
    answer(call, req, res);
  });
}

void AddRoutes(httplib::Server& server, VendorState& state) {
  using Request = httplib::Request;
  using Response = httplib::Response;
  server.Post("/api/suite/support-ticket", VendorCall(state, [&state](const Request&, Response& res) {
                ReplyJson(res, 200, state.NewTicket());
              }));
  server.Post("/api/suite/error-report", VendorCall(state, [](const Request&, Response& res) {
                ReplyJson(res, 200, {{"ok", true}});
              }));
  server.Get(R"(/api/suite/([^/]+)/update-manifest)",
             VendorCall(state, [&state](const Request&, Response& res) {
               state.ServeManifest(res);
             }));
  server.Get(R"(/downloads/(.+))", VendorCall(state, [&state](const Request&, Response& res) {
               state.ServeDownload(res);
             }));
  server.Get("/redirect", VendorCall(state, [](const Request& req, Response& res) {
               res.set_redirect(req.get_param_value("to"));
             }));
  using Call = Json;
  server.Post(R"(/api/suite/([^/]+)/cloud-backup/upload)",
              VaultCall(state, [&state](const Call& call, const Request&, Response& res) {
                ReplyJson(res, 200, state.StoreBackup(call));
              }));
  server.Post(R"(/api/suite/([^/]+)/cloud-backup/status)",
              VaultCall(state, [&state](const Call& call, const Request&, Response& res) {
                ReplyJson(res, 200, state.ListBackups(call));
              }));
  server.Post(R"(/api/suite/([^/]+)/cloud-backup/download/([^/]+))",
              VaultCall(state, [&state](const Call& call, const Request& req, Response& res) {
                const Json backup = state.FindBackup(call, req.matches[2]);
                if (backup.is_null()) return ReplyJson(res, 404, kNotFound);
                ReplyJson(res, 200, {{"ok", true}, {"backup_base64", backup["backup_base64"]}});
              }));
  server.Post(R"(/api/suite/([^/]+)/cloud-backup/delete/([^/]+))",
              VaultCall(state, [&state](const Call& call, const Request& req, Response& res) {
                if (!state.DeleteBackup(call, req.matches[2])) return ReplyJson(res, 404, kNotFound);
                ReplyJson(res, 200, {{"ok", true}, {"deleted", true}});
              }));
  server.Post(R"(/api/suite/([^/]+)/cloud-sync/push)",
              VendorCall(state, [&state](const Request& req, Response& res) {
                ReplyJson(res, 200, {{"ok", true}, {"queued_actions", state.TakeSyncQueue(ParsedBody(req))}});
              }));

  server.Get("/_standin/requests", [&state](const Request&, Response& res) {
    res.set_content(state.RecordJson(), kJsonType);
  });
  server.Post("/_standin/reset", [&state](const Request&, Response& res) {
    state.Reset();
    ReplyJson(res, 200, {{"ok", true}});
  });
  server.Post("/_standin/sync-queue", [&state](const Request& req, Response& res) {
    try {
      state.QueueSyncActions(Json::parse(req.body));
      ReplyJson(res, 200, {{"ok", true}});
    } catch (const Json::exception& e) {
      ReplyJson(res, 400, {{"ok", false}, {"error", e.what()}});
    }
  });
  server.Post("/_standin/mode", [&state](const Request& req, Response& res) {
    try {
      state.SetMode(Json::parse(req.body));
      ReplyJson(res, 200, {{"ok", true}});
    } catch (const Json::exception& e) {
      ReplyJson(res, 400, {{"ok", false}, {"error", e.what()}});
    }
  });

  // Any other request is recorded too, and answered 404.
  const auto not_found = VendorCall(state, [](const Request&, Response& res) {
    ReplyJson(res, 404, {{"ok", false}, {"error", "Not found."}});
  });
  server.Get(".*", not_found);
  server.Post(".*", not_found);
  server.Put(".*", not_found);
  server.Patch(".*", not_found);
  server.Delete(".*", not_found);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    VendorState state;
    return standin::Run(
        "vendor-standin", standin::ParseOptions(argc, argv),
        [&state](httplib::Server& server) { AddRoutes(server, state); },
        [&state] { state.WakeStalledCalls(); });
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vendor-standin: %s\n", e.what());
    return 2;
  }
}
