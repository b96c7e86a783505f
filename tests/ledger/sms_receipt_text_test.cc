// The SMS receipt's text: every part when it fits one SMS, then the fixed order in which parts
// go for a long co-op name, never a cut number.
#include "ledger/sms_receipt_text.h"

#include <gtest/gtest.h>

#include "platform/gsm7.h"

namespace zc {
namespace {

// The amounts are large on purpose: with their thousands separators they take up much of the SMS,
// so a longer name soon forces parts out.
TWeighInRecord Delivery() {
  TWeighInRecord w;
  w.ticket_no = "WGH-2026-0001";
  w.delivery_date = "2026-12-15";
  w.session_name = "Morning AM";
  w.net_qty = 1234567.25;
  w.net_credited_kes = 987654321.5;
  w.cumulative_qty_after = 23456789.75;
  return w;
}

TCoopSettings Coop(std::string name) {
  return {.coop_name = std::move(name), .unit_short = std::string("L")};
}

TEST(SmsReceiptText, CarriesEveryPartWhenItFits) {
  EXPECT_EQ(SmsReceiptText(Delivery(), Coop("Kiambu Dairy")),
            "Kiambu Dairy: Ticket WGH-2026-0001, 2026-12-15 Morning AM. Net 1,234,567.25 L,"
            " credited KES 987,654,321.50. Season total 23,456,789.75 L.");
}

// With this delivery the text without name and ": " is 82 septets, the session adds 11 and the
// season total 30. A 30-letter name gives 30 + 2 + 82 + 11 + 30 = 155, which fits. At 40 it would
// be 165, and 154 without the session. At 60 it is still 174 without the session, and 144 once the
// season total goes too.
TEST(SmsReceiptText, ALongCoopNameDropsPartsInAFixedOrderAndNeverCutsANumber) {
  const std::string body_without_session =
      "Ticket WGH-2026-0001, 2026-12-15. Net 1,234,567.25 L, credited KES 987,654,321.50.";
  struct Case {
    size_t name_length;
    bool session, season;
    std::string name_shown;  // empty: the name as given
  };
  // In the last row even the shortest text is too long, so the name itself is cut to 160 - 82 - 2
  // = 76 letters, which fills the SMS exactly.
  const Case cases[] = {
      {30, true, true, ""},
      {40, false, true, ""},  // the session goes first
      {60, false, false, ""},  // then the season total
      {160, false, false, std::string(160 - body_without_session.size() - 2, 'N')},  // cut
  };
  for (const Case& c : cases) {
    const std::string name(c.name_length, 'N');
    const std::string text = SmsReceiptText(Delivery(), Coop(name));
    SCOPED_TRACE(text);
    EXPECT_LE(Gsm7Septets(text), kSmsSeptets);
    EXPECT_EQ(text.find("Morning AM") != std::string::npos, c.session);
    EXPECT_EQ(text.find("Season total 23,456,789.75 L.") != std::string::npos, c.season);
    // The names hold no colon, so the first one in the text ends the name.
    EXPECT_EQ(text.substr(0, text.find(':')), c.name_shown.empty() ? name : c.name_shown);
    for (const char* number : {"WGH-2026-0001", "1,234,567.25 L", "KES 987,654,321.50"})
      EXPECT_NE(text.find(number), std::string::npos) << number;
  }
}

// Date and session each come out at 16 characters and the unit at 8, with the unit's leading
// blanks removed before the cut. The long dash and the curly quotes turn into plain ones, while
// the accented letter stays because the alphabet has it.
TEST(SmsReceiptText, TypedTextsAreBoundedAndKeptToTheGsmAlphabet) {
  TWeighInRecord w = Delivery();
  w.delivery_date = "15th of December 2026, late";
  w.session_name = "Evening \xE2\x80\x94 second can, after the rain";
  w.net_qty = 23.2;
  w.net_credited_kes = 1090.4;
  w.cumulative_qty_after = 100;
  TCoopSettings s = Coop("Caf\xC3\xA9 \xE2\x80\x9CUmoja\xE2\x80\x9D {Growers}");
  s.unit_short = "  Kilograms wet  ";
  const std::string text = SmsReceiptText(w, s);
  EXPECT_EQ(text,
            "Caf\xC3\xA9 \"Umoja\" {Growers}: Ticket WGH-2026-0001, 15th of December Evening -"
            " second. Net 23.20 Kilogram, credited KES 1,090.40. Season total 100.00 Kilogram.");
  EXPECT_EQ(Gsm7Septets(text), 155u) << "the braces take two septets each";
}

TEST(Gsm7, ReplacesWhatTheAlphabetLacksAndCountsTheExtensionTableTwice) {
  struct Case {
    std::string in, out;
    size_t septets;
  };
  // Septets are counted per character, not per byte: five two-byte letters make 5. In the third
  // row nine characters come from the extension table and two are plain letters, so 9 * 2 + 2 =
  // 20. An ellipsis grows to three dots, a tab becomes a space, and an unknown character or a
  // stray byte becomes a single question mark.
  const Case cases[] = {
      {"Ol Kalou", "Ol Kalou", 8},
      {"\xC3\xA9\xC3\xB1\xC3\x9C\xCE\xA9\xC2\xA3", "\xC3\xA9\xC3\xB1\xC3\x9C\xCE\xA9\xC2\xA3", 5},
      {"[a]|{b}~^\\\xE2\x82\xAC", "[a]|{b}~^\\\xE2\x82\xAC", 20},
      {"\xE2\x80\x93\xE2\x80\x98x\xE2\x80\x99`\xE2\x80\xA6", "-'x''...", 8},
      {"\xC3\xA7\xE4\xB8\xAD\tz\xFF", "?? z?", 5},  // a lower-case c cedilla is not in it
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ToGsm7(c.in), c.out) << c.in;
    EXPECT_EQ(Gsm7Septets(ToGsm7(c.in)), c.septets) << c.in;
  }
}

}  // namespace
}  // namespace zc
