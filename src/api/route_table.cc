#include "api/route_table.h"

namespace zc {

std::span<const Route> LedgerRoutes() {
  return {};
}

}  // namespace zc
