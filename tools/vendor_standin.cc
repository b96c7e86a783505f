// vendor-standin: a local stand-in for the vendor's service, for tests and demos. It answers every
// vendor call the suite makes (support tickets, error reports, the update manifest and download,
// remote backups, the team sync push) and records every request exactly as it arrived. Options,
// ports and the record's format: see standin_server.h.
//
// Control routes for tests (never recorded):
//   GET  /_standin/requests  the record
//   GET  /redirect?to=URL    a 302 to URL (recorded like the vendor calls)
//   POST /_standin/reset     forgets the record, the stored backups and every mode
//   POST /_standin/mode      any of {"down":bool} (503 to every vendor call), {"stall_ms":N}
//                            (hold every vendor call N ms), {"manifest":{...}},
//                            {"download_body":"..."}, {"download_filler_bytes":N} (that many
//                            bytes, sent chunked, in place of download_body)
#include <algorithm>
#include <condition_variable>
#include <cstdio>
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

class VendorState {
 public:
  void Record(const httplib::Request& req) { log_.Record(req); }
  std::string RecordJson() { return log_.Text(); }

  void Reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    log_.Clear();
    backups_ = Json::array();
    tickets_ = 0;
    backup_ids_ = 0;
    down_ = false;
    stall_ms_ = 0;
    manifest_ = DefaultManifest();
    download_body_.clear();
    download_filler_bytes_ = 0;
  }

  void SetMode(const Json& mode) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (mode.contains("down")) down_ = mode["down"].get<bool>();
    if (mode.contains("stall_ms")) stall_ms_ = mode["stall_ms"].get<int>();
    if (mode.contains("manifest")) manifest_ = mode["manifest"];
    if (mode.contains("download_body")) download_body_ = mode["download_body"].get<std::string>();
    if (mode.contains("download_filler_bytes"))
      download_filler_bytes_ = mode["download_filler_bytes"].get<size_t>();
  }

  // Holds the call for the stall time (cut short by the shutdown); true when the vendor is down.
  bool StallThenIsDown() {
    std::unique_lock<std::mutex> lock(mutex_);
    stall_wake_.wait_for(lock, std::chrono::milliseconds(stall_ms_), [] { return standin::Stopping(); });
    return down_;
  }
  void WakeStalledCalls() { stall_wake_.notify_all(); }

  Json NewTicket() {
    std::lock_guard<std::mutex> lock(mutex_);
    return Json{{"ok", true}, {"ticket_ref", "TCK-" + std::to_string(++tickets_)}};
  }

  Json Manifest() {
    std::lock_guard<std::mutex> lock(mutex_);
    return manifest_;
  }

  void ServeDownload(httplib::Response& res) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (download_filler_bytes_ == 0) {
      res.set_content(download_body_, "application/octet-stream");
      return;
    }
    const size_t total = download_filler_bytes_;
    res.set_chunked_content_provider(
        "application/octet-stream", [total, sent = size_t{0}](size_t, httplib::DataSink& sink) mutable {
          static const std::string chunk(64 * 1024, 'x');
          const size_t n = std::min(chunk.size(), total - sent);
          if (n > 0 && !sink.write(chunk.data(), n)) return false;
          sent += n;
          if (sent == total) sink.done();
          return true;
        });
  }

  Json StoreBackup(const Json& upload) {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::string id = "BK-" + std::to_string(++backup_ids_);
    Json backup = {{"id", id}};
    for (const char* member : {"filename", "device_name", "machine_id", "email", "app_version",
                               "backup_base64"})
      backup[member] = upload.value(member, "");
    backups_.push_back(backup);
    return Json{{"ok", true}, {"backup_id", id}};
  }

  Json ListBackups() {
    std::lock_guard<std::mutex> lock(mutex_);
    Json list = Json::array();
    for (Json backup : backups_) {
      backup["size"] = backup["backup_base64"].get<std::string>().size();
      backup.erase("backup_base64");
      list.push_back(backup);
    }
    return Json{{"ok", true}, {"backups", list}};
  }

  // The stored backup with that id, or null.
  Json FindBackup(const std::string& id) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Json& backup : backups_)
      if (backup["id"] == id) return backup;
    return nullptr;
  }

  bool DeleteBackup(const std::string& id) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = backups_.begin(); it != backups_.end(); ++it) {
      if ((*it)["id"] == id) {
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
  std::string download_body_;
  size_t download_filler_bytes_ = 0;
};

Json ParsedBody(const httplib::Request& req) {
  Json body = Json::parse(req.body, nullptr, false);
  return body.is_object() ? body : Json::object();
}

const Json kNotFound = {{"ok", false}, {"error", "Backup not found."}};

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
               ReplyJson(res, 200, state.Manifest());
             }));
  server.Get(R"(/downloads/(.+))", VendorCall(state, [&state](const Request&, Response& res) {
               state.ServeDownload(res);
             }));
  server.Get("/redirect", VendorCall(state, [](const Request& req, Response& res) {
               res.set_redirect(req.get_param_value("to"));
             }));
  server.Post(R"(/api/suite/([^/]+)/cloud-backup/upload)",
              VendorCall(state, [&state](const Request& req, Response& res) {
                ReplyJson(res, 200, state.StoreBackup(ParsedBody(req)));
              }));
  server.Post(R"(/api/suite/([^/]+)/cloud-backup/status)",
              VendorCall(state, [&state](const Request&, Response& res) {
                ReplyJson(res, 200, state.ListBackups());
              }));
  server.Post(R"(/api/suite/([^/]+)/cloud-backup/download/([^/]+))",
              VendorCall(state, [&state](const Request& req, Response& res) {
                const Json backup = state.FindBackup(req.matches[2]);
                if (backup.is_null()) return ReplyJson(res, 404, kNotFound);
                ReplyJson(res, 200, {{"ok", true}, {"backup_base64", backup["backup_base64"]}});
              }));
  server.Post(R"(/api/suite/([^/]+)/cloud-backup/delete/([^/]+))",
              VendorCall(state, [&state](const Request& req, Response& res) {
                if (!state.DeleteBackup(req.matches[2])) return ReplyJson(res, 404, kNotFound);
                ReplyJson(res, 200, {{"ok", true}, {"deleted", true}});
              }));
  server.Post(R"(/api/suite/([^/]+)/cloud-sync/push)",
              VendorCall(state, [](const Request&, Response& res) {
                ReplyJson(res, 200, {{"ok", true}, {"queued_actions", Json::array()}});
              }));

  server.Get("/_standin/requests", [&state](const Request&, Response& res) {
    res.set_content(state.RecordJson(), kJsonType);
  });
  server.Post("/_standin/reset", [&state](const Request&, Response& res) {
    state.Reset();
    ReplyJson(res, 200, {{"ok", true}});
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
