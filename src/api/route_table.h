// The ledger routes, matched in table order by exact method and path. Every handler runs under
// the ledger lock, so it has the database to itself.
#pragma once

#include <httplib.h>

#include <span>
#include <string>

#include "api/api_reply.h"

namespace zc {

class TCoopDB;

struct RouteContext {
  const httplib::Request& request;
  TCoopDB& db;
  const std::string& app_dir;  // ends in "/"
};

struct Route {
  const char* method;
  const char* path;
  ApiReply (*handler)(const RouteContext&);
};

std::span<const Route> LedgerRoutes();

}  // namespace zc
