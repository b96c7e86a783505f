// The export files: stand-alone report pages, the weigh-in audit CSV and the bundle of the five
// pages and the CSV. Files are written whole with CR LF line ends, replacing older ones; every
// failure raises and reaches the caller.
#include <array>

#include "documents/receipt_formatter.h"
#include "platform/files.h"

namespace zc {

namespace {

constexpr const char* kPageStart =
    "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>ZarvoCoop Report"
    "</title></head><body style=\"background:#f1f5f9;padding:24px\">";
constexpr const char* kPageEnd = "</body></html>";

// The byte-order mark first, so that a spreadsheet reads the file as UTF-8.
constexpr const char* kCsvHeader =
    "\xEF\xBB\xBF"
    "TicketNo,DeliveryDate,Session,FarmerNo,FarmerName,Grade,GrossQty,TareQty,NetQty,RateKES,"
    "GrossValueKES,LevyKES,NetCreditedKES\r\n";

struct BundlePage {
  const char* file;
  const char* kind;
};
constexpr std::array<BundlePage, 5> kBundlePages = {{
    {"1_daily_intake_signoff.html", "summary"},
    {"2_farmer_payout_schedule.html", "payroll"},
    {"3_input_advances_register.html", "advances"},
    {"4_farmer_statement.html", "farmer"},
    {"5_seasonal_farmer_bonus_schedule.html", "bonus"},
}};
constexpr const char* kAuditCsvFile = "coop_weigh_ins_audit.csv";

// The text as lines each ended by CR LF: every line break (CR LF, CR or LF) becomes CR LF, and
// a last line without one gets one.
std::string WithCrLfLines(std::string text) {
  if (text.find_first_of("\r\n") == std::string::npos) {
    if (!text.empty()) text += "\r\n";
    return text;
  }
  std::string lines;
  lines.reserve(text.size() + text.size() / 16 + 2);
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r' && text[i] != '\n') {
      lines += text[i];
      continue;
    }
    lines += "\r\n";
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
  }
  if (text.back() != '\r' && text.back() != '\n') lines += "\r\n";
  return lines;
}

// Whether a spreadsheet would read a cell beginning like the text as a formula.
bool ReadsAsFormula(std::string_view text) {
  return !text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos;
}

// A text field of the audit CSV, in double quotes with each double quote inside turned into an
// apostrophe. A field written bare (always_quoted false) is quoted the same way when it holds a
// comma, a double quote or a line break, so it can never shift the columns of its line. Text a
// spreadsheet would run as a formula gets an apostrophe in front, which keeps it plain text.
void AppendCsvText(std::string& out, std::string_view text, bool always_quoted) {
  const char* formula_guard = ReadsAsFormula(text) ? "'" : "";
  if (!always_quoted && text.find_first_of(",\"\r\n") == std::string_view::npos) {
    out += formula_guard;
    out += text;
    return;
  }
  out += '"';
  out += formula_guard;
  for (const char c : text) out += c == '"' ? '\'' : c;
  out += '"';
}

}  // namespace

bool TReceiptFormatter::SaveReportPage(TCoopDB& db, std::string_view kind,
                                       const std::string& path, int32_t farmer_id) {
  CreateParentFolders(path);
  std::string page = kPageStart;
  receipt_internal::AppendReport(page, db, kind, farmer_id);
  page += kPageEnd;
  WriteWholeFile(path, WithCrLfLines(std::move(page)));
  return true;
}

bool TReceiptFormatter::ExportWeighInsCsv(TCoopDB& db, const std::string& path) {
  CreateParentFolders(path);
  std::string csv = kCsvHeader;
  TCoopDB::ReadSnapshot snapshot(db);
  receipt_internal::ReserveDocument(csv, static_cast<size_t>(db.LoadTotals().weighInCount) * 160);
  for (auto q = db.OpenQuery(
           "SELECT w.*, f.farmer_no, f.full_name FROM weigh_ins w JOIN farmers f ON f.id ="
           " w.farmer_id ORDER BY w.id ASC;");
       !q.Eof(); q.Next()) {
    AppendCsvText(csv, q.Text("ticket_no"), false);
    csv += ',';
    AppendCsvText(csv, q.Text("delivery_date"), false);
    csv += ',';
    AppendCsvText(csv, q.Text("session_name"), true);
    csv += ',';
    AppendCsvText(csv, q.Text("farmer_no"), false);
    csv += ',';
    AppendCsvText(csv, q.Text("full_name"), true);
    csv += ',';
    AppendCsvText(csv, q.Text("quality_grade"), false);
    for (const char* column : {"gross_weight", "tare_weight", "net_qty", "rate_per_unit_kes",
                               "gross_value_kes", "levy_kes", "net_credited_kes"}) {
      csv += ',';
      receipt_internal::AppendFixed(csv, q.Real(column), 2);
    }
    csv += "\r\n";
  }
  WriteWholeFile(path, csv);
  return true;
}

void TReceiptFormatter::ExportReportBundle(TCoopDB& db, const std::string& export_dir,
                                           int32_t farmer_id) {
  CreateFolders(export_dir);
  const std::string folder =
      export_dir.empty() || export_dir.back() == '/' ? export_dir : export_dir + "/";
  for (const BundlePage& page : kBundlePages)
    SaveReportPage(db, page.kind, folder + page.file, farmer_id);
  ExportWeighInsCsv(db, folder + kAuditCsvFile);
}

}  // namespace zc
