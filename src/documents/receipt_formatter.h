// TReceiptFormatter: the printable documents (tickets, vouchers, reports, export files).
#pragma once

namespace zc {

class TReceiptFormatter {};

}  // namespace zc
