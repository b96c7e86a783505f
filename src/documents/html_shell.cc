// The document shell: HTML escaping, template filling, the brand colour, the crest, the stamp,
// the barcode strip and the stylesheet shared by every document.
#include <sys/mman.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <stdexcept>

#include "documents/receipt_formatter.h"
#include "platform/text.h"

namespace zc {

namespace receipt_internal {

// Copies the unchanged stretches between special characters in one go; from marks where the
// uncopied text begins. For "a<b" it appends "a", then the entity, then "b" after the loop.
// Apostrophes are left alone, so an attribute filled this way must be delimited by double quotes.
void AppendEscaped(std::string& out, std::string_view text) {
  size_t from = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    std::string_view entity;
    switch (text[i]) {
      case '&': entity = "&amp;"; break;
      case '<': entity = "&lt;"; break;
      case '>': entity = "&gt;"; break;
      case '"': entity = "&quot;"; break;
      // Goes on with the for loop, not just out of the switch, so ordinary characters skip the
      // copying below.
      default: continue;
    }
    out.append(text, from, i - from);
    out += entity;
    from = i + 1;
  }
  out.append(text, from);
}

// Fills each "%s" with the next value, in order. Only that exact pair is a slot, so a CSS "100%;"
// passes through unchanged. Inserted values are not searched again: a name containing "%s" is
// printed as it is and takes no other value's place.
void AppendTemplate(std::string& out, std::string_view pattern,
                    std::initializer_list<TemplateValue> values) {
  const TemplateValue* next = values.begin();
  size_t from = 0;
  for (size_t at = pattern.find("%s"); at != std::string_view::npos;
       at = pattern.find("%s", from)) {
    // A wrong number of values is a programming mistake and raises. What was appended before the
    // mismatch stays in out, so the document must then be dropped.
    if (next == values.end())
      throw std::logic_error("Document template has more slots than values");
    out.append(pattern, from, at - from);
    // Markup goes in untouched and is meant for HTML whose own values were already escaped;
    // everything else is escaped here.
    if (next->is_markup)
      out.append(next->text);
    else
      AppendEscaped(out, next->text);
    ++next;
    from = at + 2;
  }
  if (next != values.end()) throw std::logic_error("Document template has fewer slots than values");
  out.append(pattern, from);
}

// to_chars ignores the locale, so the decimal separator is a point whatever the system settings,
// as SVG attributes and CSV columns need. The largest double has 309 digits before the point; with
// sign, point and two decimals that makes 313 characters.
void AppendFixed(std::string& out, double value, int decimals) {
  char digits[352];  // room for any finite double in fixed notation
  const auto result =
      std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, decimals);
  out.append(digits, result.ptr);
}

// Reserves room beyond what out already holds. Call it before appending, since the advice below
// applies to the buffer as it is now and a later regrowth would move the text elsewhere.
void ReserveDocument(std::string& out, size_t bytes) {
  out.reserve(out.size() + bytes);
  // A register of many thousand rows is tens of megabytes written into fresh memory. With 4 KB
  // pages every page costs a fault, which takes a third of the build time; asking for 2 MB
  // pages for the buffer's aligned interior makes that one fault in 512. Only a hint: where
  // the kernel has no such pages nothing changes.
  constexpr uintptr_t kHugePage = uintptr_t{2} << 20;
  // Buffers under 8 MB are left with ordinary pages.
  if (out.capacity() < 4 * kHugePage) return;
  const auto begin = reinterpret_cast<uintptr_t>(out.data());
  // The start is rounded up and the end down to 2 MB, so that the advice covers only whole large
  // pages inside this buffer. A buffer from 3 MB to 12 MB gives the range 4 MB to 12 MB.
  const uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
  const uintptr_t last = (begin + out.capacity()) & ~(kHugePage - 1);
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

// Writes the stylesheet and the start of the page, and leaves four div elements open: paper,
// header, brand and the block holding the title. The caller adds its subtitle lines and must close
// all four.
void AppendPaperStart(std::string& out, const TCoopSettings& settings, int crest_size) {
  out += TReceiptFormatter::Stylesheet(TReceiptFormatter::BrandColor(settings));
  AppendTemplate(out,
                 "<div class=\"jr-paper\"><div class=\"jr-hdr\"><div class=\"jr-brand\">%s<div>"
                 "<h2 class=\"jr-title\">%s</h2>",
                 {Markup(TReceiptFormatter::CrestHtml(settings, crest_size)),
                  Value(settings.coop_name)});
}

void AppendSignLine(std::string& out, std::string_view caption) {
  AppendTemplate(out, "<div><div class=\"jr-sign-line\">%s</div></div>", {Value(caption)});
}

}  // namespace receipt_internal

namespace {

using receipt_internal::AppendFixed;
using receipt_internal::AppendTemplate;
using receipt_internal::Markup;
using receipt_internal::Value;

// The characters of s, each a whole UTF-8 sequence (an invalid byte stands alone).
std::vector<std::string_view> Utf8Chars(std::string_view s) {
  // The views point into s, so its text must outlive the result.
  std::vector<std::string_view> chars;
  for (size_t i = 0; i < s.size();) {
    // The loop ends only because each length is at least one, even for an invalid byte.
    const size_t length = Utf8CharLength(s, i);
    chars.push_back(s.substr(i, length));
    i += length;
  }
  return chars;
}

// One arc of the seal: a <text> per character, rotated about the centre. The step between
// characters is span / (n - 1) degrees in single precision, at most max_step; the line is
// centred on the top (upper arc, read clockwise) or the bottom (lower arc, read left to right).
// A space keeps its slot but draws nothing.
void AppendArc(std::string& out, std::string_view text, float span, float max_step,
               bool lower) {
  const std::vector<std::string_view> chars = Utf8Chars(text);
  const size_t n = chars.size();
  // With 34 characters over 196 degrees the step is 196 / 33, about 5.94. With 10 it would be
  // about 21.8 and is held at 7.2, so a short name stays together instead of spreading around the
  // ring. One character or none gets step 0, which avoids dividing by zero.
  const float step = n <= 1 ? 0.0f : std::min(span / static_cast<float>(n - 1), max_step);
  // n is unsigned, so n - 1 would wrap to a huge number for empty text.
  const double half_span = static_cast<double>(n > 0 ? n - 1 : 0) * step * 0.5;
  for (size_t i = 0; i < n; ++i) {
    if (chars[i] == " ") continue;
    const double along = static_cast<double>(i) * step;
    // The baselines lie 48.8 above and 55.8 below the centre at 75. Upper letters grow outwards
    // from theirs and lower ones inwards, so at font size 8.6 both lines sit in the band between
    // the circles of radius 42 and 63.
    out += lower ? "<text x=\"75\" y=\"130.8\" text-anchor=\"middle\" transform=\"rotate("
                 : "<text x=\"75\" y=\"26.2\" text-anchor=\"middle\" transform=\"rotate(";
    // SVG rotates clockwise for positive angles, which moves a letter right at the top but left at
    // the bottom, so the lower line runs from positive to negative. Three characters at step 7.2
    // give -7.20, 0.00 and 7.20 above; at step 5.4 they give 5.40, 0.00 and -5.40 below.
    AppendFixed(out, lower ? half_span - along : along - half_span, 2);
    out += " 75 75)\">";
    // Only the lower line turns an asterisk into a bullet; one in the co-op name above is drawn as
    // typed.
    if (lower && chars[i] == "*")
      out += "&#8226;";
    else
      receipt_internal::AppendEscaped(out, chars[i]);
    out += "</text>";
  }
}

}  // namespace

std::string TReceiptFormatter::HtmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 16);
  receipt_internal::AppendEscaped(out, text);
  return out;
}

// A blank setting falls back to the default green. Other text is only trimmed, so the callers here
// pass it on as Value to have it escaped.
std::string TReceiptFormatter::BrandColor(const TCoopSettings& settings) {
  std::string color = Trim(settings.brand_color);
  return color.empty() ? "#15803d" : color;
}

// Uses the stored logo if there is one and the built-in drawing otherwise. The size applies to
// both width and height, and the drawing scales through its fixed 72 by 72 view box.
std::string TReceiptFormatter::CrestHtml(const TCoopSettings& settings, int size) {
  const std::string pixels = std::to_string(size);
  std::string out;
  // The logo is escaped like every other setting: a data URI is unchanged by it, and a stored
  // value with a quote cannot leave the src attribute.
  if (!Trim(settings.logo_data_uri).empty()) {
    AppendTemplate(out,
                   "<img src=\"%s\" alt=\"Co-op Crest\" style=\"width:%spx;height:%spx;"
                   "object-fit:contain;border-radius:10px;display:block\">",
                   {Value(settings.logo_data_uri), Markup(pixels), Markup(pixels)});
    return out;
  }
  // The gradient runs from the brand colour to a fixed dark green. Its "0%" and "100%" are
  // followed by a quote, not an s, so they are not taken for slots.
  AppendTemplate(
      out,
      "<svg width=\"%s\" height=\"%s\" viewBox=\"0 0 72 72\" style=\"display:block\" "
      "xmlns=\"http://www.w3.org/2000/svg\"><defs><linearGradient id=\"coopCrest\" x1=\"0\" "
      "y1=\"0\" x2=\"1\" y2=\"1\"><stop offset=\"0%\" stop-color=\"%s\"/><stop offset=\"100%\" "
      "stop-color=\"#14532d\"/></linearGradient></defs><rect x=\"8\" y=\"8\" width=\"56\" "
      "height=\"56\" rx=\"14\" fill=\"url(#coopCrest)\"/><path d=\"M36 18 C24 24, 21 38, 36 53 "
      "C51 38, 48 24, 36 18 Z\" fill=\"#dcfce7\"/><path d=\"M36 22 L36 50\" stroke=\"#15803d\" "
      "stroke-width=\"2.5\" stroke-linecap=\"round\"/><path d=\"M36 33 L43 28 M36 40 L29 35\" "
      "stroke=\"#15803d\" stroke-width=\"2.2\" stroke-linecap=\"round\"/></svg>",
      {Markup(pixels), Markup(pixels), Value(BrandColor(settings))});
  return out;
}

// Draws the round stamp: the co-op name on the upper arc, a fixed caption with the date on the
// lower one, and the status word in the middle. The two arcs span at most 196 and 136 degrees, 332
// together, so they cannot run into each other.
std::string TReceiptFormatter::StampSvg(const TCoopSettings& settings, std::string_view date,
                                        std::string_view status) {
  std::string word = UpperAscii(Trim(status));
  if (word.empty()) word = "VERIFIED";
  std::string upper = UpperAscii(Trim(settings.coop_name));
  // Counts characters, not bytes, so a multi-byte letter is not split. The second trim removes a
  // space left at the cut, which would otherwise keep a slot and push the name off centre.
  if (Utf8Length(upper) > 34) upper = Trim(Utf8Prefix(upper, 34));
  // Ten characters keep just the day of a full timestamp. With a full date the line has 26
  // characters; 136 / 25 is 5.44, so the step is capped at 5.4.
  const std::string lower = "BUYING CENTER * " + Utf8Prefix(Trim(date), 10);

  std::string ring;
  ring.reserve(80 * (upper.size() + lower.size()));
  AppendArc(ring, upper, 196.0f, 7.2f, false);
  AppendArc(ring, lower, 136.0f, 5.4f, true);

  const std::string color = BrandColor(settings);
  std::string out;
  out.reserve(ring.size() + 1200);
  // The ring goes in as markup because AppendArc has already escaped its characters; escaping it
  // again would print the tags as text. The status word is plain text and is escaped here.
  AppendTemplate(
      out,
      "<svg width=\"138\" height=\"138\" viewBox=\"0 0 150 150\" "
      "xmlns=\"http://www.w3.org/2000/svg\" "
      "style=\"display:block;transform:rotate(-8deg);opacity:0.90\"><circle cx=\"75\" cy=\"75\" "
      "r=\"68\" fill=\"none\" stroke=\"%s\" stroke-width=\"3.2\"/><circle cx=\"75\" cy=\"75\" "
      "r=\"63\" fill=\"none\" stroke=\"%s\" stroke-width=\"1\" stroke-dasharray=\"3,2\"/>"
      "<circle cx=\"75\" cy=\"75\" r=\"42\" fill=\"none\" stroke=\"%s\" stroke-width=\"1.6\"/>"
      "<g fill=\"%s\" font-family=\"Inter,Arial,sans-serif\" font-size=\"8.6\" "
      "font-weight=\"800\">%s</g><text x=\"75\" y=\"72\" text-anchor=\"middle\" fill=\"%s\" "
      "font-family=\"Inter,Arial,sans-serif\" font-size=\"10.5\" font-weight=\"900\">CO-OP SCALE"
      "</text><text x=\"75\" y=\"85\" text-anchor=\"middle\" fill=\"%s\" "
      "font-family=\"Inter,Arial,sans-serif\" font-size=\"10.2\" font-weight=\"900\">%s</text>"
      "</svg>",
      {Value(color), Value(color), Value(color), Value(color), Markup(ring), Value(color),
       Value(color), Value(word)});
  return out;
}

// Draws two bars for each byte, with widths taken from the byte's value, and prints the text
// beneath them. The same text therefore gives the same picture, and empty text gives a strip 16
// units wide with no bars.
std::string TReceiptFormatter::BarcodeSvg(std::string_view text) {
  std::string bars;
  bars.reserve(text.size() * 120);
  int x = 8;
  // Draws a bar at x and moves x past it; the loop adds the gaps, so x is at all times the next
  // free position.
  const auto add_bar = [&bars, &x](int width) {
    AppendTemplate(bars, "<rect x=\"%s\" y=\"4\" width=\"%s\" height=\"28\" fill=\"#0f172a\"/>",
                   {Markup(std::to_string(x)), Markup(std::to_string(width))});
    x += width;
  };
  for (const char byte : text) {
    // Without the cast a byte above 127 could be negative, and the remainder below could then give
    // a bar of width 0 or less.
    const int c = static_cast<unsigned char>(byte);
    // For "A", which is 65, the remainder is 2, so the first bar is 3 wide and covers 8 to 11.
    // After a gap of 2 the second bar is 1 wide, since bit 4 is not set, and ends at 14. A gap of
    // 3 leaves x at 17.
    add_bar(c % 3 + 1);
    x += 2;
    add_bar((c & 4) != 0 ? 2 : 1);
    x += 3;
  }
  // Adds a right margin equal to the left one of 8; for "A" alone the width is 17 + 8 = 25.
  const int width = x + 8;
  std::string out;
  out.reserve(bars.size() + 300 + text.size());
  AppendTemplate(out,
                 "<svg width=\"%s\" height=\"44\" viewBox=\"0 0 %s 44\" style=\"display:block\" "
                 "xmlns=\"http://www.w3.org/2000/svg\">%s<text x=\"%s\" y=\"41\" "
                 "text-anchor=\"middle\" font-family=\"monospace\" font-size=\"8.5\" "
                 "fill=\"#334155\">%s</text></svg>",
                 {Markup(std::to_string(width)), Markup(std::to_string(width)), Markup(bars),
                  Markup(std::to_string(width / 2)), Value(text)});
  return out;
}

// Returns a whole style element, which AppendPaperStart puts in front of the paper so that a
// document needs no outside stylesheet. The brand colour fills three slots: the header rule, the
// badge background and the border of the totals box. Adding or removing a slot means changing the
// value list too, or AppendTemplate raises.
std::string TReceiptFormatter::Stylesheet(std::string_view brand_color) {
  std::string out;
  out.reserve(2600);
  AppendTemplate(
      out,
      "<style>"
      ".jr-paper{background:#ffffff;color:#0f172a;max-width:820px;margin:0 auto;"
      "padding:36px 42px;border:1px solid #cbd5e1;border-radius:10px;"
      "box-shadow:0 10px 26px rgba(15,23,42,0.08);"
      "font-family:Inter,system-ui,-apple-system,sans-serif;font-size:13px;line-height:1.45;"
      "box-sizing:border-box}"
      ".jr-hdr{display:flex;justify-content:space-between;align-items:flex-start;gap:18px;"
      "border-bottom:3px solid %s;padding-bottom:16px;margin-bottom:18px}"
      ".jr-brand{display:flex;gap:14px;align-items:center}"
      ".jr-title{margin:0;font-size:20px;font-weight:900;color:#0f172a}"
      ".jr-sub{margin:2px 0;color:#475569;font-size:12px}"
      ".jr-docbox{text-align:right}"
      ".jr-badge{display:inline-block;background:%s;color:#ffffff;padding:5px 12px;"
      "border-radius:999px;font-weight:800;font-size:11px;letter-spacing:0.6px}"
      ".jr-grid{display:grid;grid-template-columns:repeat(2,minmax(0,1fr));gap:12px;"
      "background:#f8fafc;border:1px solid #e2e8f0;border-radius:8px;padding:12px 16px;"
      "margin-bottom:16px}"
      ".jr-kv{font-size:12.5px}"
      ".jr-kv strong{color:#0f172a}"
      ".jr-table-wrap{width:100%;overflow-x:auto;margin-bottom:16px}"
      ".jr-tbl{width:100%;border-collapse:collapse;font-size:12.5px}"
      ".jr-tbl th{background:#f1f5f9;color:#1e293b;text-align:left;padding:9px 10px;"
      "border-bottom:2px solid #cbd5e1;font-size:11px;text-transform:uppercase;"
      "letter-spacing:0.4px}"
      ".jr-tbl td{padding:8px 10px;border-bottom:1px solid #e2e8f0;color:#0f172a}"
      ".jr-num{text-align:right;font-variant-numeric:tabular-nums;white-space:nowrap}"
      ".jr-tot{background:#f0fdf4;border:1.5px solid %s;border-radius:8px;padding:12px 16px;"
      "margin-bottom:16px;display:flex;justify-content:space-between;align-items:center}"
      ".jr-foot{display:flex;justify-content:space-between;align-items:flex-end;gap:20px;"
      "margin-top:20px;padding-top:14px;border-top:1px dashed #cbd5e1}"
      ".jr-signs{display:grid;grid-template-columns:repeat(3,minmax(0,1fr));gap:18px;"
      "margin-top:26px;text-align:center;font-size:11.5px;color:#334155}"
      ".jr-sign-line{border-top:1px solid #64748b;padding-top:6px;margin-top:28px;"
      "font-weight:700}"
      "</style>",
      {Value(brand_color), Value(brand_color), Value(brand_color)});
  return out;
}

}  // namespace zc
