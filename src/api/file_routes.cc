// The import, report and export routes: statement upload and matching, assignment of open
// receipts, the statement template, report previews and the export bundle. Files are placed
// below the executable's folder.

#include "api/json_text.h"
#include "api/ledger_routes.h"
#include "documents/receipt_formatter.h"
#include "ledger/coop_db.h"
#include "platform/files.h"
#include "platform/local_time.h"
#include "platform/text.h"

namespace zc {

namespace {

// The text with every line ended by CR LF (lines end at CR LF, LF or CR).
std::string WithCrLf(std::string_view text) {
  std::string out;
  // Room for some added characters: 1600 bytes of text reserve 1702. Text with many short lines
  // merely makes the string grow again.
  out.reserve(text.size() + text.size() / 16 + 2);
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find_first_of("\r\n", start);
    out.append(text.substr(start, end == std::string_view::npos ? end : end - start));
    out += "\r\n";
    // A last line without an ending has already been given CR LF above, so "a\nb" becomes
    // "a\r\nb\r\n". Text that ends in a line break leaves the loop by its condition instead and
    // gains no extra empty line.
    if (end == std::string_view::npos) break;
    // CR LF is stepped over as one ending, a lone CR or LF as one character. Without the look
    // ahead, the LF of each pair would add an empty line.
    start = end + ((text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ? 2 : 1);
  }
  return out;
}

}  // namespace

LedgerAnswer ImportMpesaRoute(const RouteContext& ctx) {
  const auto& body = ctx.request.JsonBody();
  if (!body) return ErrorReply(400, "Invalid CSV upload.");
  const std::string csv = TextMember(*body, "csvContent");
  if (Trim(csv).empty()) return ErrorReply(400, "Selected CSV file is empty.");
  // app_dir is joined to the folder name with nothing between, so it has to end in a separator
  // already.
  CreateFolders(ctx.app_dir + "imports");
  const std::string path = ctx.app_dir + "imports/mpesa_upload.csv";
  WriteWholeFile(path, WithCrLf(csv));
  // Filled in by the import through references; they reach the reply only when it returns true,
  // otherwise the error text is sent with 400.
  int32_t matched = 0, unmatched = 0, skipped = 0;
  std::string error;
  if (!ctx.db.ImportPaybillCsv(path, matched, unmatched, skipped, error))
    return ErrorReply(400, error);
  JsonWriter out;
  out.BeginObject()
      .Member("ok", true)
      .Member("matchedCount", matched)
      .Member("unmatchedCount", unmatched)
      .Member("skippedDupes", skipped)
      .EndObject();
  return ApiReply{200, out.Take()};
}

LedgerAnswer AssignUnmatchedRoute(const RouteContext& ctx) {
  const auto& body = ctx.request.JsonBody();
  if (!body) return ErrorReply(400, kUnreadableInput);
  std::string info, error;
  // A missing or non-numeric id is passed on as 0 and a missing bucket as "SHARES". Nothing is
  // checked here: a false result is what turns into the 400 reply.
  if (!ctx.db.AssignUnmatchedPayment(IntegerMember(*body, "unmatchedId"),
                                     IntegerMember(*body, "farmerId"),
                                     TextMember(*body, "targetBucket", "SHARES"), info, error))
    return ErrorReply(400, error);
  JsonWriter out;
  out.BeginObject().Member("ok", true).Member("info", info).EndObject();
  return ApiReply{200, out.Take()};
}

LedgerAnswer TemplateRoute(const RouteContext& ctx) {
  const std::string path = ctx.app_dir + "exports/zarvocoop_paybill_template.csv";
  if (!TCoopDB::WritePaybillTemplate(path)) return ErrorReply(500, "Could not save CSV template.");
  JsonWriter out;
  out.BeginObject().Member("ok", true).Member("filePath", path).EndObject();
  return ApiReply{200, out.Take()};
}

LedgerAnswer ReportPreviewRoute(const RouteContext& ctx) {
  std::string kind = ctx.request.Param("kind");
  if (kind.empty()) kind = "summary";
  const int32_t farmer_id = ctx.request.IntParam("farmerId");
  // The intake sign-off of one date (today when only a session is named) and session.
  TIntakeSelection intake{ctx.request.Param("date"),
                          Trim(ctx.request.Param("session"))};
  // A session alone means today's session. With neither parameter both fields stay empty, and the
  // date check below is skipped, so a preview that needs no intake selection still works.
  if (intake.date.empty() && !intake.session.empty()) intake.date = LocalDate();
  if (!intake.date.empty() && !IsIsoDate(intake.date)) return ErrorReply(400, kUnreadableInput);
  JsonWriter out;
  out.BeginObject()
      .Member("ok", true)
      .Member("html", TReceiptFormatter::ReportHtml(ctx.db, kind, farmer_id, intake))
      .EndObject();
  return ApiReply{200, out.Take()};
}

LedgerAnswer ExportReportsRoute(const RouteContext& ctx) {
  const auto& body = ctx.request.JsonBody();
  // The body is optional here, unlike in the import and assignment routes: without one, farmer_id
  // is 0, the same as for a body that lacks the member.
  const int32_t farmer_id = body ? IntegerMember(*body, "farmerId") : 0;
  const std::string dir = ctx.app_dir + "exports/";
  TReceiptFormatter::ExportReportBundle(ctx.db, dir, farmer_id);
  JsonWriter out;
  out.BeginObject().Member("ok", true).Member("exportDir", dir).EndObject();
  return ApiReply{200, out.Take()};
}

}  // namespace zc
