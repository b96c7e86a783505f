/*
 * Pins the building blocks for the printed documents: HTML escaping, the stylesheet, the brand
 * colour, the crest, the barcode and the round stamp. Each test calls functions of F with
 * hand-made settings or text and checks the returned markup, with no database or files involved.
 * Some outputs are compared whole and others searched, and ArcGlyphs takes the stamp apart into
 * the angle and text of each character, so that spacing and cutting can be checked by number.
 * Changing a drawing constant therefore means changing the expected strings here as well.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "documents/receipt_formatter.h"
#include "platform/text.h"

namespace zc {
namespace {

using F = TReceiptFormatter;

// Fills only the name and the colour; the other settings keep their defaults, among them a blank
// logo.
TCoopSettings SettingsNamed(const std::string& coop_name, const std::string& brand = "#9a3412") {
  TCoopSettings s;
  s.coop_name = coop_name;
  s.brand_color = brand;
  return s;
}

// The (angle, glyph) of each character element on one arc of the seal: upper arc at y 26.2,
// lower arc at y 130.8.
std::vector<std::pair<std::string, std::string>> ArcGlyphs(const std::string& svg, bool lower) {
  // The y value tells the arcs apart and keeps out the two centre lines, drawn at y 72 and 85. The
  // text part stops at the next tag, so an escaped ampersand is taken as one glyph.
  const std::regex element(std::string("<text x=\"75\" y=\"") + (lower ? "130\\.8" : "26\\.2") +
                           "\" text-anchor=\"middle\" transform=\"rotate\\(([-0-9.]+) 75 75\\)\">"
                           "([^<]*)</text>");
  std::vector<std::pair<std::string, std::string>> glyphs;
  for (std::sregex_iterator it(svg.begin(), svg.end(), element), end; it != end; ++it)
    glyphs.emplace_back((*it)[1], (*it)[2]);
  return glyphs;
}

TEST(HtmlShell, HtmlEscapeReplacesTheFourCharactersOnce) {
  // The first case is already escaped: only its ampersand changes, and the new ampersand must not
  // be replaced again. Apostrophes and multi-byte characters stay as they are.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a&lt;b", "a&amp;lt;b"},
      {"it's \"x\" & <y>", "it's &quot;x&quot; &amp; &lt;y&gt;"},
      {"", ""},
      {"Wanjir\xC5\xA9 \xE2\x80\x94 plain", "Wanjir\xC5\xA9 \xE2\x80\x94 plain"},
      {"<<&&>>", "&lt;&lt;&amp;&amp;&gt;&gt;"},
  };
  for (const auto& [text, escaped] : cases) EXPECT_EQ(F::HtmlEscape(text), escaped) << text;
}

TEST(HtmlShell, StylesheetIsTheRulesInOrderOnOneLine) {
  // Selector and declarations as the house style lists them, "; " between declarations.
  const std::vector<std::pair<std::string, std::string>> rules = {
      {".jr-paper",
       "background:#ffffff; color:#0f172a; max-width:820px; margin:0 auto"
       "; padding:36px 42px; border:1px solid #cbd5e1; border-radius:10px"
       "; box-shadow:0 10px 26px rgba(15,23,42,0.08)"
       "; font-family:Inter,system-ui,-apple-system,sans-serif; font-size:13px"
       "; line-height:1.45; box-sizing:border-box"},
      {".jr-hdr",
       "display:flex; justify-content:space-between; align-items:flex-start"
       "; gap:18px; border-bottom:3px solid #b45309; padding-bottom:16px"
       "; margin-bottom:18px"},
      {".jr-brand",
       "display:flex; gap:14px; align-items:center"},
      {".jr-title",
       "margin:0; font-size:20px; font-weight:900; color:#0f172a"},
      {".jr-sub",
       "margin:2px 0; color:#475569; font-size:12px"},
      {".jr-docbox",
       "text-align:right"},
      {".jr-badge",
       "display:inline-block; background:#b45309; color:#ffffff"
       "; padding:5px 12px; border-radius:999px; font-weight:800"
       "; font-size:11px; letter-spacing:0.6px"},
      {".jr-grid",
       "display:grid; grid-template-columns:repeat(2,minmax(0,1fr)); gap:12px"
       "; background:#f8fafc; border:1px solid #e2e8f0; border-radius:8px"
       "; padding:12px 16px; margin-bottom:16px"},
      {".jr-kv",
       "font-size:12.5px"},
      {".jr-kv strong",
       "color:#0f172a"},
      {".jr-table-wrap",
       "width:100%; overflow-x:auto; margin-bottom:16px"},
      {".jr-tbl",
       "width:100%; border-collapse:collapse; font-size:12.5px"},
      {".jr-tbl th",
       "background:#f1f5f9; color:#1e293b; text-align:left; padding:9px 10px"
       "; border-bottom:2px solid #cbd5e1; font-size:11px"
       "; text-transform:uppercase; letter-spacing:0.4px"},
      {".jr-tbl td",
       "padding:8px 10px; border-bottom:1px solid #e2e8f0; color:#0f172a"},
      {".jr-num",
       "text-align:right; font-variant-numeric:tabular-nums"
       "; white-space:nowrap"},
      {".jr-tot",
       "background:#f0fdf4; border:1.5px solid #b45309; border-radius:8px"
       "; padding:12px 16px; margin-bottom:16px; display:flex"
       "; justify-content:space-between; align-items:center"},
      {".jr-foot",
       "display:flex; justify-content:space-between; align-items:flex-end"
       "; gap:20px; margin-top:20px; padding-top:14px"
       "; border-top:1px dashed #cbd5e1"},
      {".jr-signs",
       "display:grid; grid-template-columns:repeat(3,minmax(0,1fr)); gap:18px"
       "; margin-top:26px; text-align:center; font-size:11.5px; color:#334155"},
      {".jr-sign-line",
       "border-top:1px solid #64748b; padding-top:6px; margin-top:28px"
       "; font-weight:700"},

  };
  std::string expected = "<style>";
  for (const auto& [selector, declarations] : rules) {
    std::string joined = declarations;
    // Drops the space after each semicolon, as the real output has none: "a:1; b:2" becomes
    // "a:1;b:2". Erasing at + 1 keeps the semicolon, and the loop ends because each pass removes
    // one match. Spaces inside a value, as in "0 10px 26px", remain.
    for (size_t at = joined.find("; "); at != std::string::npos; at = joined.find("; "))
      joined.erase(at + 1, 1);
    expected += selector + "{" + joined + "}";
  }
  expected += "</style>";
  EXPECT_EQ(F::Stylesheet("#b45309"), expected);
}

TEST(HtmlShell, BrandColourIsTrimmedDefaultedAndEscapedEverywhere) {
  // White space alone counts as no colour, so the default applies in the crest and the stamp too.
  const TCoopSettings blank = SettingsNamed("Coop", " \t ");
  EXPECT_EQ(F::BrandColor(blank), "#15803d");
  EXPECT_NE(F::CrestHtml(blank, 56).find("stop-color=\"#15803d\""), std::string::npos);
  EXPECT_NE(F::StampSvg(blank, "2025-03-14", "OK").find("stroke=\"#15803d\""), std::string::npos);

  const TCoopSettings quoted = SettingsNamed("Coop", " red\"><b>x ");
  const std::string escaped = "red&quot;&gt;&lt;b&gt;x";
  // BrandColor trims but returns the raw text; the stylesheet, crest and stamp each escape it as
  // they insert it. Escaping inside BrandColor as well would escape the value twice.
  EXPECT_EQ(F::BrandColor(quoted), "red\"><b>x");
  EXPECT_NE(F::Stylesheet(F::BrandColor(quoted)).find("3px solid " + escaped + ";"),
            std::string::npos);
  EXPECT_NE(F::CrestHtml(quoted, 56).find("stop-color=\"" + escaped + "\""), std::string::npos);
  const std::string stamp = F::StampSvg(quoted, "2025-03-14", "OK");
  EXPECT_EQ(stamp.find("<b>"), std::string::npos);
  EXPECT_NE(stamp.find("fill=\"" + escaped + "\""), std::string::npos);
}

TEST(HtmlShell, CrestIsTheDrawnSvgOrTheEscapedLogo) {
  TCoopSettings s = SettingsNamed("Coop", "#9a3412");
  // A logo of only white space counts as none, so the drawn crest appears. The size argument sets
  // its width and height, and the brand colour its first gradient stop.
  s.logo_data_uri = " \r\n";
  EXPECT_EQ(F::CrestHtml(s, 58),
            "<svg width=\"58\" height=\"58\" viewBox=\"0 0 72 72\" style=\"display:block\" "
            "xmlns=\"http://www.w3.org/2000/svg\"><defs><linearGradient id=\"coopCrest\" x1=\"0\" "
            "y1=\"0\" x2=\"1\" y2=\"1\"><stop offset=\"0%\" stop-color=\"#9a3412\"/><stop "
            "offset=\"100%\" stop-color=\"#14532d\"/></linearGradient></defs><rect x=\"8\" "
            "y=\"8\" width=\"56\" height=\"56\" rx=\"14\" fill=\"url(#coopCrest)\"/><path "
            "d=\"M36 18 C24 24, 21 38, 36 53 C51 38, 48 24, 36 18 Z\" fill=\"#dcfce7\"/><path "
            "d=\"M36 22 L36 50\" stroke=\"#15803d\" stroke-width=\"2.5\" "
            "stroke-linecap=\"round\"/><path d=\"M36 33 L43 28 M36 40 L29 35\" "
            "stroke=\"#15803d\" stroke-width=\"2.2\" stroke-linecap=\"round\"/></svg>");

  // A logo that is not blank is inserted untrimmed, so the final line break stays in the src
  // value.
  s.logo_data_uri = "data:image/png;base64,iVBORw0KGgo=\n";
  EXPECT_EQ(F::CrestHtml(s, 54),
            "<img src=\"data:image/png;base64,iVBORw0KGgo=\n\" alt=\"Co-op Crest\" "
            "style=\"width:54px;height:54px;object-fit:contain;border-radius:10px;"
            "display:block\">");

  // A stored value with a quote cannot leave the src attribute.
  s.logo_data_uri = "x\" onerror=\"alert(1)";
  EXPECT_TRUE(StartsWith(F::CrestHtml(s, 56), "<img src=\"x&quot; onerror=&quot;alert(1)\" alt="));
}

TEST(HtmlShell, BarcodeGeometryFollowsTheRawBytes) {
  // A is byte 65. The first bar starts at x 8 and is 1 + 65 mod 3 = 3 wide; after a gap of 2 the
  // second starts at 13 and is 1 wide because bit 2 is clear. A gap of 3 and a margin of 8 bring
  // the total to 25, and the label sits at half of that, cut to 12.
  EXPECT_EQ(F::BarcodeSvg("A"),
            "<svg width=\"25\" height=\"44\" viewBox=\"0 0 25 44\" style=\"display:block\" "
            "xmlns=\"http://www.w3.org/2000/svg\"><rect x=\"8\" y=\"4\" width=\"3\" height=\"28\" "
            "fill=\"#0f172a\"/><rect x=\"13\" y=\"4\" width=\"1\" height=\"28\" "
            "fill=\"#0f172a\"/><text x=\"12\" y=\"41\" text-anchor=\"middle\" "
            "font-family=\"monospace\" font-size=\"8.5\" fill=\"#334155\">A</text></svg>");
  EXPECT_EQ(F::BarcodeSvg(""),
            "<svg width=\"16\" height=\"44\" viewBox=\"0 0 16 44\" style=\"display:block\" "
            "xmlns=\"http://www.w3.org/2000/svg\"><text x=\"8\" y=\"41\" text-anchor=\"middle\" "
            "font-family=\"monospace\" font-size=\"8.5\" fill=\"#334155\"></text></svg>");

  // (x, width) of every bar: '"' is 34 (34 mod 3 = 1, bit 2 clear); the two bytes of "ü" are
  // 0xC3 = 195 (mod 3 = 0, bit 2 clear) and 0xBC = 188 (mod 3 = 2, bit 2 set).
  const std::regex bar("<rect x=\"(\\d+)\" y=\"4\" width=\"(\\d+)\"");
  const std::string svg = F::BarcodeSvg("\"\xC3\xBC");
  std::vector<std::pair<int, int>> bars;
  for (std::sregex_iterator it(svg.begin(), svg.end(), bar), end; it != end; ++it)
    bars.emplace_back(std::stoi((*it)[1]), std::stoi((*it)[2]));
  // Each byte gives two bars: the quote 2 and 1 wide, 0xC3 1 and 1, 0xBC 3 and 2. The last bar
  // ends at 30, so the width is 30 + 3 + 8 = 41.
  const std::vector<std::pair<int, int>> expected = {{8, 2},  {12, 1}, {16, 1},
                                                     {19, 1}, {23, 3}, {28, 2}};
  EXPECT_EQ(bars, expected);
  EXPECT_NE(svg.find("<svg width=\"41\""), std::string::npos);
  EXPECT_NE(svg.find("<text x=\"20\" y=\"41\""), std::string::npos);
  // The label is escaped, yet the bars come from the unescaped text: six bars for three bytes.
  EXPECT_NE(svg.find(">&quot;\xC3\xBC</text>"), std::string::npos);
}

TEST(HtmlShell, StampOfATwoLetterNameIsTheWholeSeal) {
  const std::string svg = F::StampSvg(SettingsNamed(" ab "), "2025-03-14", "  paid out ");
  // The name is trimmed and put in capitals, then centred on the top of the seal in steps of 7.2
  // degrees, which places two letters at -3.60 and 3.60.
  std::string ring =
      "<text x=\"75\" y=\"26.2\" text-anchor=\"middle\" transform=\"rotate(-3.60 75 75)\">A</text>"
      "<text x=\"75\" y=\"26.2\" text-anchor=\"middle\" transform=\"rotate(3.60 75 75)\">B</text>";
  // Slots count the characters of BUYING CENTER, the bullet and the date, 26 with spaces. The
  // spaces at 6, 13 and 15 take a slot but draw no element.
  const std::vector<std::pair<int, std::string>> lower = {
      {0, "B"},  {1, "U"},  {2, "Y"},  {3, "I"},  {4, "N"},  {5, "G"},
      {7, "C"},  {8, "E"},  {9, "N"},  {10, "T"}, {11, "E"}, {12, "R"},
      {14, "&#8226;"}, {16, "2"}, {17, "0"}, {18, "2"}, {19, "5"}, {20, "-"},
      {21, "0"}, {22, "3"}, {23, "-"}, {24, "1"}, {25, "4"}};
  for (const auto& [slot, glyph] : lower) {
    char angle[16];
    // The 26 slots span 135 degrees, so a step is 135 / 25 = 5.4. Angles fall from 67.50 to -67.50
    // because a positive rotation carries a point at the bottom of the circle to the left, where
    // reading starts.
    std::snprintf(angle, sizeof angle, "%.2f", 67.5 - 5.4 * slot);
    ring += std::string("<text x=\"75\" y=\"130.8\" text-anchor=\"middle\" transform=\"rotate(") +
            angle + " 75 75)\">" + glyph + "</text>";
  }
  EXPECT_EQ(svg,
            "<svg width=\"138\" height=\"138\" viewBox=\"0 0 150 150\" "
            "xmlns=\"http://www.w3.org/2000/svg\" "
            "style=\"display:block;transform:rotate(-8deg);opacity:0.90\"><circle cx=\"75\" "
            "cy=\"75\" r=\"68\" fill=\"none\" stroke=\"#9a3412\" stroke-width=\"3.2\"/><circle "
            "cx=\"75\" cy=\"75\" r=\"63\" fill=\"none\" stroke=\"#9a3412\" stroke-width=\"1\" "
            "stroke-dasharray=\"3,2\"/><circle cx=\"75\" cy=\"75\" r=\"42\" fill=\"none\" "
            "stroke=\"#9a3412\" stroke-width=\"1.6\"/><g fill=\"#9a3412\" "
            "font-family=\"Inter,Arial,sans-serif\" font-size=\"8.6\" font-weight=\"800\">" +
                ring +
                "</g><text x=\"75\" y=\"72\" text-anchor=\"middle\" fill=\"#9a3412\" "
                "font-family=\"Inter,Arial,sans-serif\" font-size=\"10.5\" "
                "font-weight=\"900\">CO-OP SCALE</text><text x=\"75\" y=\"85\" "
                "text-anchor=\"middle\" fill=\"#9a3412\" font-family=\"Inter,Arial,sans-serif\" "
                "font-size=\"10.2\" font-weight=\"900\">PAID OUT</text></svg>");
}

TEST(HtmlShell, StampArcsStepAndCutByCharacters) {
  struct Case {
    std::string name;
    size_t glyphs;            // elements on the upper arc
    std::string first_angle;  // of the first element
    std::string first_glyph;
  };
  const std::string u_tilde = "\xC5\xA9";  // one character, two bytes
  std::string forty_tildes;
  // Eighty bytes but forty characters: a cut at 34 bytes would leave 17 glyphs. The expected glyph
  // is unchanged, so this letter is not raised to a capital as ASCII ones are.
  for (int i = 0; i < 40; ++i) forty_tildes += u_tilde;
  // The short names are spaced by 7.2 degrees, while the long ones share a span of 196. "Wanjirũ
  // Dairy" has 13 characters and starts at -(12 x 7.2) / 2 = -43.20, but draws 12 elements because
  // the space only takes up room. A single character sits at 0.00, with no step to work out.
  const std::vector<Case> cases = {
      {"z", 1, "0.00", "Z"},
      // 40 characters cut to 34; 196 / 33 per step.
      {"abcdefghijklmnopqrstuvwxyzabcdefghijklmn", 34, "-98.00", "A"},
      // The cut leaves a trailing space, trimmed: 33 characters, step 196 / 32 = 6.125.
      {"abcdefghijklmnopqrstuvwxyzabcdefg hijklm", 33, "-98.00", "A"},
      // A multi-byte character is one element and counts once.
      {"Wanjir" + u_tilde + " Dairy", 12, "-43.20", "W"},
      {forty_tildes, 34, "-98.00", u_tilde},
      {"A&B", 3, "-7.20", "A"},
  };
  for (const Case& c : cases) {
    const auto glyphs = ArcGlyphs(F::StampSvg(SettingsNamed(c.name), "2025-03-14", "X"), false);
    // Asserted, because front() on an empty list would be undefined.
    ASSERT_EQ(glyphs.size(), c.glyphs) << c.name;
    EXPECT_EQ(glyphs.front().first, c.first_angle) << c.name;
    EXPECT_EQ(glyphs.front().second, c.first_glyph) << c.name;
    std::string joined;
    for (const auto& glyph : glyphs) joined += glyph.second;
    EXPECT_TRUE(IsValidUtf8At(joined, 0, nullptr)) << c.name;
    // With one element per character the lengths agree. For A&B the ampersand is joined in its
    // five-character escaped form, so 3 glyphs give 7 characters, hence the 4 extra.
    EXPECT_EQ(Utf8Length(joined), joined.find('&') == std::string::npos ? c.glyphs : c.glyphs + 4)
        << c.name;
  }
  const auto escaped = ArcGlyphs(F::StampSvg(SettingsNamed("A&B"), "", "X"), false);
  EXPECT_EQ(escaped[1].second, "&amp;");
  EXPECT_EQ(escaped[2].first, "7.20");
}

TEST(HtmlShell, StampStatusAndDateAreNormalised) {
  // Blank text falls back to VERIFIED. Capitals come before escaping; in the other order the
  // entity names would be raised as well.
  const std::vector<std::pair<std::string, std::string>> statuses = {
      {"  paid out ", ">PAID OUT</text></svg>"},
      {"", ">VERIFIED</text></svg>"},
      {" \t", ">VERIFIED</text></svg>"},
      {"<b>", ">&lt;B&gt;</text></svg>"},
  };
  for (const auto& [status, ending] : statuses) {
    const std::string svg = F::StampSvg(SettingsNamed("Coop"), "2025-03-14", status);
    // The status is the last element drawn, so the tail of the SVG is enough to check it.
    EXPECT_EQ(svg.substr(svg.size() - ending.size()), ending) << status;
  }
  // A date-time is cut to its date: the lower arc keeps 26 characters.
  const auto lower =
      ArcGlyphs(F::StampSvg(SettingsNamed("Coop"), " 2025-03-14 09:41:07", "X"), true);
  // 26 slots less the three spaces. If the time were kept, the arc would not end with the 4 of the
  // date.
  ASSERT_EQ(lower.size(), 23u);
  EXPECT_EQ(lower.front().first, "67.50");
  EXPECT_EQ(lower.back().second, "4");
  EXPECT_EQ(lower.back().first, "-67.50");
}

}  // namespace
}  // namespace zc
