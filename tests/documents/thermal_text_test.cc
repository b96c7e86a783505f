/*
 * Checks the plain-text weigh-in ticket for a printer 42 columns wide, first through the helpers
 * that centre, pair and wrap text, then through whole tickets. Ticket() and DairySettings() supply
 * the starting data for the whole-ticket tests, which overwrite just the fields they are about.
 * Widths are counted in characters, not bytes, so many inputs hold multi-byte UTF-8 letters.
 * Expected spacing is written out by hand, so a layout change has to be repeated here. Lines are
 * joined with CR LF, which SplitCrLf() undoes where single lines are inspected.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "documents/receipt_formatter.h"
#include "platform/text.h"

namespace zc {
namespace {

using F = TReceiptFormatter;

const std::string kTilde = "\xC5\xA9";  // "ũ": one character, two bytes

std::string Repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// What follows the last CR LF is pushed as well, so text without a break comes back as one line
// and a trailing break shows up as an extra empty line. A lone CR or LF does not split; it stays
// inside its line, where the control-character test can catch it.
std::vector<std::string> SplitCrLf(const std::string& text) {
  std::vector<std::string> lines;
  size_t from = 0;
  for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", from)) {
    lines.push_back(text.substr(from, at - from));
    from = at + 2;
  }
  lines.push_back(text.substr(from));
  return lines;
}

TCoopSettings DairySettings() {
  TCoopSettings s;
  s.coop_name = "Our Farmers Co-operative Society";
  s.address_line = "P.O. Box 100, Kenya";
  s.unit_short = std::string("L");  // a one-letter literal trips a false -Wrestrict in GCC 12
  // The dash is three UTF-8 bytes but one column. The whole text is longer than 42 characters, so
  // the ticket has to wrap it.
  s.receipt_footer =
      "Verified Scale Weigh-In \xE2\x80\x94 Retain Ticket for Monthly Co-op Statement";
  return s;
}

// The figures agree with one another: 1025.5 - 0.5 = 1025 net, 1025 * 50 = 51250 gross value,
// 51250 - 3075 = 48175 credited. Keep them so when changing one, and update the expected ticket as
// well.
TWeighInRecord Ticket() {
  TWeighInRecord r;
  r.ticket_no = "WGH-2025-0001";
  r.farmer_no = "F0104";
  r.full_name = "Wanjir" + kTilde + " Kamau";
  r.delivery_date = "2025-03-14";
  r.session_name = "MORNING SHIFT";
  r.quality_grade = "GRADE_A";
  r.quality_metric = "LR 28 / Alcohol OK";
  r.gross_weight = 1025.5;
  r.tare_weight = 0.5;
  r.net_qty = 1025;
  r.rate_per_unit_kes = 50;
  r.gross_value_kes = 51250;
  r.levy_kes = 3075;
  r.net_credited_kes = 48175;
  r.cumulative_qty_after = 12345;
  r.accrued_after_kes = 1234567.89;
  return r;
}

TEST(ThermalText, CenterPadsLeftOrCutsAt42Characters) {
  // Outer blanks go first, then the left pad is (42 - length) / 2 rounded down, with nothing added
  // on the right: 8 characters get 17 blanks, 41 get none. Empty text still yields 21 blanks, not
  // an empty line.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"  OFFICIAL  ", std::string(17, ' ') + "OFFICIAL"},
      {"", std::string(21, ' ')},
      {std::string(41, 'a'), std::string(41, 'a')},
      {std::string(40, 'a'), " " + std::string(40, 'a')},
      {std::string(50, 'b'), std::string(42, 'b')},
      {"Wanjir" + kTilde, std::string(17, ' ') + "Wanjir" + kTilde},  // 7 characters
      {Repeat(kTilde, 45), Repeat(kTilde, 42)},
  };
  for (const auto& [text, line] : cases) EXPECT_EQ(F::ThermalCenter(text), line) << text;
}

TEST(ThermalText, PairKeepsLabelLeftValueRightIn42Columns) {
  const std::vector<std::vector<std::string>> cases = {
      // label, value, line
      {"Ticket No:", " WGH-2025-0001 ", "Ticket No:                   WGH-2025-0001"},
      // The value is cut to 22 characters.
      {"Farmer No:", std::string(30, 'v'), "Farmer No:          " + std::string(22, 'v')},
      // The label gets the rest, and at least one space separates them.
      {std::string(30, 'l'), std::string(22, 'v'),
       std::string(19, 'l') + " " + std::string(22, 'v')},
      {"", "x", std::string(41, ' ') + "x"},
      // Characters, not bytes: "ũ" takes one column.
      {"Name:", Repeat(kTilde, 25), "Name:" + std::string(15, ' ') + Repeat(kTilde, 22)},
      {Repeat(kTilde, 30), "KES 1.00", Repeat(kTilde, 30) + "    KES 1.00"},
  };
  for (const auto& c : cases) EXPECT_EQ(F::ThermalPair(c[0], c[1]), c[2]) << c[0];
}

// A space found too early is ignored, since breaking there would leave a nearly empty line. In the
// first case column 42 falls inside a word, so the line ends at the space after 37 characters, and
// that space is dropped. With "Farmer: " the space is in column 8, so the line is filled with 34
// more characters and 16 go to the next.
TEST(ThermalText, WrapBreaksAtTheLastSpaceFromColumn13OrCutsHard) {
  struct Case {
    std::string text;
    bool centred;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"Farmer: Nyambura Wanjiku Kamau-Otieno Mwangi Chebet Jepkosgei", false,
       {"Farmer: Nyambura Wanjiku Kamau-Otieno", "Mwangi Chebet Jepkosgei"}},
      // The only space is before column 13: cut hard at 42.
      {"Farmer: " + std::string(50, 'X'), false,
       {"Farmer: " + std::string(34, 'X'), std::string(16, 'X')}},
      {"Farmer: " + Repeat(kTilde, 50), false,
       {"Farmer: " + Repeat(kTilde, 34), Repeat(kTilde, 16)}},
      {"THE GREATER KIAMBU HIGHLANDS DAIRY FARMERS CO-OPERATIVE SOCIETY LIMITED", true,
       {"    THE GREATER KIAMBU HIGHLANDS DAIRY", "   FARMERS CO-OPERATIVE SOCIETY LIMITED"}},
      {"  short  ", true, {"                  short"}},
      {" \t ", true, {}},
      {"", false, {}},
  };
  for (const Case& c : cases) {
    // The entry already present proves that wrapping appends to the caller's list rather than
    // replacing it. For blank text it must be the only entry left, as no line is added.
    std::vector<std::string> lines = {"kept"};
    F::ThermalWrap(lines, c.text, c.centred);
    std::vector<std::string> expected = {"kept"};
    expected.insert(expected.end(), c.lines.begin(), c.lines.end());
    EXPECT_EQ(lines, expected) << c.text;
  }
}

// Pins the full layout, including details the helpers don't show: the society name is in capitals,
// "SHIFT" is left out after the session, amounts have thousands separators, and deductions carry a
// minus sign before the number or before "KES".
TEST(ThermalText, TicketIsTheLinesInOrderJoinedByCrLf) {
  const std::vector<std::string> expected = {
      "     OUR FARMERS CO-OPERATIVE SOCIETY",
      "           P.O. Box 100, Kenya",
      "==========================================",
      "      OFFICIAL SCALE WEIGH-IN TICKET",
      "------------------------------------------",
      "Ticket No:                   WGH-2025-0001",
      "Date/Shift:             2025-03-14 MORNING",
      "Farmer No:                           F0104",
      "Farmer: Wanjir" + kTilde + " Kamau",
      "Quality:                           GRADE_A",
      "Test Reading:           LR 28 / Alcohol OK",
      "------------------------------------------",
      "Gross Scale:                    1,025.50 L",
      "Less Can/Tare:                     -0.50 L",
      "NET ACCEPTED:                   1,025.00 L",
      "------------------------------------------",
      "Rate / L:                        KES 50.00",
      "Gross Value:                 KES 51,250.00",
      "Less Co-op Levy:             -KES 3,075.00",
      "==========================================",
      "NET CREDITED:                KES 48,175.00",
      "==========================================",
      "Cumul. L:                      12,345.00 L",
      "Unpaid Accrued:           KES 1,234,567.89",
      "------------------------------------------",
      // The em dash is one column: the line is 39 characters, centred with one space.
      " Verified Scale Weigh-In \xE2\x80\x94 Retain Ticket",
      "       for Monthly Co-op Statement",
  };
  std::string text;
  for (const std::string& line : expected) text += line + "\r\n";
  // The loop ends each line with CR LF, but the ticket has none after its last line, so the final
  // two bytes are taken off.
  text.resize(text.size() - 2);
  EXPECT_EQ(F::WeighInThermalText(Ticket(), DairySettings()), text);
}

TEST(ThermalText, TicketWithoutReadingOrFooterDropsThoseLines) {
  TWeighInRecord r = Ticket();
  // Blanks rather than an empty string, so that a field holding just spaces is also treated as
  // absent.
  r.quality_metric = "  ";
  TCoopSettings s = DairySettings();
  s.receipt_footer = " ";
  const std::string text = F::WeighInThermalText(r, s);
  EXPECT_EQ(text.find("Test Reading:"), std::string::npos);
  const std::string rule(42, '-');
  // The ticket must end with the dashed rule that normally precedes the footer, with no empty line
  // after it. The subtraction needs a text of at least 44 bytes; a shorter one would wrap around
  // and make substr throw.
  EXPECT_EQ(text.substr(text.size() - rule.size() - 2), "\r\n" + rule);
}

TEST(ThermalText, TicketNeverExceeds42ColumnsNorSplitsACharacter) {
  TCoopSettings s = DairySettings();
  s.coop_name = Repeat("Ng" + kTilde + "ng" + kTilde + " ", 12);
  s.address_line = Repeat(kTilde, 90);
  s.unit_short = Repeat(kTilde, 30);
  s.receipt_footer = Repeat("Kar" + kTilde + "ib" + kTilde + " ", 15);
  TWeighInRecord r = Ticket();
  r.full_name = Repeat("Wanjir" + kTilde, 12);
  r.ticket_no = Repeat(kTilde, 40);
  r.session_name = Repeat(kTilde, 20);
  r.quality_metric = Repeat("\xE2\x80\x94", 40);
  r.cumulative_qty_after = 987654321.5;
  const std::string text = F::WeighInThermalText(r, s);
  // Walks the text one character at a time, with n receiving the byte length of the character at
  // i. A cut inside a multi-byte character fails here, and ASSERT stops the test before the text
  // is measured in characters.
  ASSERT_TRUE([&] {
    for (size_t i = 0, n = 0; i < text.size(); i += n)
      if (!IsValidUtf8At(text, i, &n)) return false;
    return true;
  }());
  const std::vector<std::string> lines = SplitCrLf(text);
  // The ordinary ticket has 27 lines, so more than 30 shows that long texts ran on to further
  // lines instead of being cut.
  EXPECT_GT(lines.size(), 30u);
  for (const std::string& line : lines) EXPECT_LE(Utf8Length(line), 42u) << line;
  // "Farmer: " takes 8 of the 42 columns and leaves 34: four copies of the 7-character name make
  // 28, and six more letters fill the line. The break falls right before a two-byte letter, which
  // must move whole to the next line.
  EXPECT_NE(text.find("Farmer: " + Repeat("Wanjir" + kTilde, 4) + "Wanjir\r\n"),
            std::string::npos);
}

// Found by fuzzing: a line feed, tab or printer escape inside a name or a setting reached the
// printer as it was, starting a line of its own (a forged "NET CREDITED" line, say) or moving
// the print head past column 42. Every control character now prints as a blank.
TEST(ThermalText, ControlCharactersInsideTextsPrintAsBlanks) {
  TCoopSettings s = DairySettings();
  s.coop_name = "Our\x05 Farmers\x7F";
  s.receipt_footer = "Retain\tTicket";
  TWeighInRecord r = Ticket();
  r.full_name = "Jane\r\nNET CREDITED:              KES 1,000,000.00";
  // The literal is split because a hex escape takes in every hex digit that follows; joined, the
  // "d" would become part of the escape.
  r.quality_metric = "LR 28\x1B" "d\x05";
  const std::string text = F::WeighInThermalText(r, s);
  for (const std::string& line : SplitCrLf(text)) {
    EXPECT_LE(Utf8Length(line), 42u) << line;
    // The cast matters where char is signed: bytes of multi-byte characters would be negative
    // there and fail the comparison with 0x20.
    for (char c : line) EXPECT_TRUE(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) << line;
  }
  // CR and LF become one blank each, and the two blanks are not merged, so the injected words stay
  // on the farmer line.
  EXPECT_NE(text.find("Farmer: Jane  NET CREDITED:"), std::string::npos) << text;
  EXPECT_EQ(F::ThermalCenter("a\nb"), std::string(19, ' ') + "a b");
  // The tab after the label becomes a blank and is then trimmed, so the padding is 42 - 4 - 3 =
  // 35. Trimming before the replacement could give a different width.
  EXPECT_EQ(F::ThermalPair("Rate\t", "x\ny"), "Rate" + std::string(35, ' ') + "x y");
}

}  // namespace
}  // namespace zc
