// TReceiptFormatter: the printable documents of the co-op (the weigh-in ticket in thermal and
// certificate form, the advance and payout vouchers, the five co-op reports) and the export files
// (report pages, the weigh-in audit CSV). It holds no state: every operation is a class-level
// function of its arguments. The text operations are safe from any thread; those that take a
// TCoopDB read through it and so follow its rule (one caller at a time, under the ledger lock).
//
// Every HTML document is the stylesheet followed by one "jr-paper" element. Every database value
// and setting placed in markup is HTML-escaped exactly once. Numbers are printed with "." as the
// decimal separator whatever the locale. Thermal columns and stamp letters are counted in UTF-8
// characters, so a multi-byte character is never cut or split.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "ledger/coop_db.h"
#include "ledger/ledger_records.h"

namespace zc {

struct TFarmerAccount;

// Limits the intake sign-off to one delivery date and, when given, one session (as posted).
// An empty date gives the sign-off of the latest tickets.
struct TIntakeSelection {
  std::string date;
  std::string session;
};

class TReceiptFormatter {
 public:
  // ---- Shell and graphics (html_shell.cc) ----
  // "&" -> "&amp;", "<" -> "&lt;", ">" -> "&gt;", '"' -> "&quot;"; the apostrophe is kept.
  static std::string HtmlEscape(std::string_view text);
  // The settings' brand colour trimmed, or "#15803d" when blank (not escaped).
  static std::string BrandColor(const TCoopSettings& settings);
  // The uploaded logo as an image, or the drawn SVG crest; size x size pixels.
  static std::string CrestHtml(const TCoopSettings& settings, int size);
  // The round seal: co-op name on the upper arc, "BUYING CENTER * date" on the lower arc and the
  // status word (trimmed, upper-cased, "VERIFIED" when blank) in the middle.
  static std::string StampSvg(const TCoopSettings& settings, std::string_view date,
                              std::string_view status);
  // A decorative strip drawn from the raw bytes of the text, captioned with the text.
  static std::string BarcodeSvg(std::string_view text);
  // The <style> element of every document; the colour is escaped here.
  static std::string Stylesheet(std::string_view brand_color);

  // ---- Thermal ticket, 42 columns (thermal_text.cc) ----
  static constexpr size_t kThermalWidth = 42;
  // The trimmed text centred (left padding only), or cut to 42 characters.
  static std::string ThermalCenter(std::string_view text);
  // Label left, value (cut to 22) right, at least one space between, 42 characters in all.
  static std::string ThermalPair(std::string_view label, std::string_view value);
  // Appends the trimmed text wrapped at 42 columns (at the last space from column 13 on, else
  // cut hard), each line centred or cut to 42. A blank text adds nothing.
  static void ThermalWrap(std::vector<std::string>& lines, std::string_view text, bool centred);
  // The ticket for an 80 mm printer: lines ended by CR LF, trailing blanks removed. Not HTML.
  static std::string WeighInThermalText(const TWeighInRecord& record,
                                        const TCoopSettings& settings);

  // ---- Documents (weigh_in_ticket.cc, vouchers.cc) ----
  static std::string WeighInCertificateHtml(const TWeighInRecord& record,
                                            const TCoopSettings& settings);
  static std::string AdvanceVoucherHtml(const TInputAdvanceRecord& record,
                                        const TCoopSettings& settings);
  static std::string PayoutVoucherHtml(const TFarmerPayoutRecord& record,
                                       const TCoopSettings& settings);

  // ---- Reports (reports.cc) ----
  // kind, trimmed and lower-cased: "payroll", "advances", "farmer", "bonus"/"bonus_schedule";
  // anything else gives the intake sign-off. farmer_id (0 or less: the first farmer) is used by
  // the farmer statement only. Database errors propagate.
  static std::string ReportHtml(TCoopDB& db, std::string_view kind, int32_t farmer_id,
                                const TIntakeSelection& intake = {});
  // A farmer's full account (farmer_account_report.cc): opening balances, every movement with
  // the balances after it, closing balances.
  static std::string FarmerAccountHtml(const TFarmerAccount& account,
                                       const TCoopSettings& settings);

  // ---- Export files (export_bundle.cc); every failure raises ----
  // The report as a stand-alone HTML page, lines ended by CR LF; creates the folder. Returns true.
  static bool SaveReportPage(TCoopDB& db, std::string_view kind, const std::string& path,
                             int32_t farmer_id);
  // Every weigh-in, oldest first, as UTF-8 CSV with a byte-order mark and CR LF line ends; creates
  // the folder. Returns true.
  static bool ExportWeighInsCsv(TCoopDB& db, const std::string& path);
  // Creates export_dir and writes into it the five report pages and the audit CSV, replacing
  // files of the same names. A failure part-way leaves the files already written.
  static void ExportReportBundle(TCoopDB& db, const std::string& export_dir, int32_t farmer_id);
};

// Building blocks shared by the formatter's source files; not for other callers.
namespace receipt_internal {

// One value for a template: text that is escaped, or markup placed as it is.
struct TemplateValue {
  std::string_view text;
  bool is_markup;
};
inline TemplateValue Value(std::string_view text) { return {text, false}; }
inline TemplateValue Markup(std::string_view markup) { return {markup, true}; }

void AppendEscaped(std::string& out, std::string_view text);
// Appends the pattern with each "%s" replaced by the next value; any other "%" is literal.
// Raises std::logic_error when the pattern's slots and the values differ in number.
void AppendTemplate(std::string& out, std::string_view pattern,
                    std::initializer_list<TemplateValue> values);
// value with exactly `decimals` decimals and "." as the separator ("%.2f" in the C locale).
void AppendFixed(std::string& out, double value, int decimals);
// Reserves room for `bytes` more; a large buffer is asked to be backed by huge pages.
void ReserveDocument(std::string& out, size_t bytes);
// The stylesheet and the opening of the paper up to the co-op name:
// <div class="jr-paper"><div class="jr-hdr"><div class="jr-brand">CREST<div><h2 ...>NAME</h2>
void AppendPaperStart(std::string& out, const TCoopSettings& settings, int crest_size);
// <div><div class="jr-sign-line">CAPTION</div></div>
void AppendSignLine(std::string& out, std::string_view caption);
// The report of ReportHtml, appended to out.
void AppendReport(std::string& out, TCoopDB& db, std::string_view kind, int32_t farmer_id,
                  const TIntakeSelection& intake = {});
// The report heading (paper start, address, title, date) and its close (three signature lines,
// the footer and a "CERTIFIED" stamp dated today), shared by every report.
void AppendReportHeading(std::string& out, const TCoopSettings& s, std::string_view title,
                         std::string_view today);
void AppendReportClose(std::string& out, const TCoopSettings& s, std::string_view today);

}  // namespace receipt_internal

}  // namespace zc
