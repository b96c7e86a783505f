// A route table: routes matched in table order by exact method and path (case-sensitive). Each
// table lives beside its handlers and chooses its handler type. Immutable; safe from any thread.
#pragma once

#include <span>
#include <string_view>

namespace zc {

template <typename Handler>
struct Route {
  const char* method;
  const char* path;
  Handler handler;
};

// The first route of the table for this method and path, or nullptr when none matches.
template <typename Handler>
const Route<Handler>* FindRoute(std::span<const Route<Handler>> table, std::string_view method,
                                std::string_view path) {
  for (const Route<Handler>& route : table)
    if (method == route.method && path == route.path) return &route;
  return nullptr;
}

}  // namespace zc
