#include <stdexcept>

#include "ledger/coop_db.h"

namespace zc {

bool TCoopDB::RecordWeighIn(int32_t, std::string_view, std::string_view, std::string_view,
                            std::string_view, double, double, double, std::string_view,
                            TWeighInRecord&, std::string&) {
  throw std::logic_error("RecordWeighIn is not built yet");
}

}  // namespace zc
