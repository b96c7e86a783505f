// The co-op settings row: seeding on first start, loading, validated saving and the five presets.
#include <algorithm>
#include <array>

#include "ledger/coop_db.h"
#include "platform/text.h"

namespace zc {

namespace {

// The values one co-op type starts with; ApplyCoopPreset copies all of them into a settings
// record. The entries of kPresets are filled in by position, and most neighbouring fields are
// plain strings, so a change of field order here still compiles but puts labels in the wrong
// place.
struct Preset {
  const char* coop_type;
  const char* tagline;
  const char* produce_name;
  const char* unit_name;
  const char* unit_short;
  const char* quality_metric_label;
  const char* levy_label;
  const char* route_zone_label;
  double base_rate_kes;
  double levy_per_unit_kes;
  double max_advance_pct;
  const char* brand_color;
  const char* sign1_title;
  const char* sign2_title;
  const char* sign3_title;
};

// The first entry is also the preset for every unknown type.
constexpr std::array<Preset, 5> kPresets = {{
    {"dairy_coop", "AM/PM Milk Weigh-In, Lactometer Guard, Agro-Vet Store & Monthly Payouts",
     "Raw Milk", "Litres", "L", "Lactometer \xC2\xB0LR / Alcohol Test",
     "Chilling & Transport Levy", "Milk Collection Route", 50.0, 3.0, 75.0, "#15803d",
     "Cooler Milk Grader", "Society Manager", "Management Committee Chair"},
    {"coffee_factory", "Red Cherry Weigh-In, Pulping Quality, Input Credit & Cherry Payouts",
     "Red Cherry", "Kilograms", "Kg", "Cherry Ripeness / Floaters", "Pulping & Milling Levy",
     "Coffee Zone / Ridge", 85.0, 5.0, 70.0, "#9a3412", "Cherry Scale Clerk",
     "Factory Secretary-Manager", "FCS Society Chairman"},
    {"tea_center", "Green-Leaf Buying Center Weigh-In, Fertilizer Check-Off & Bonus Ledger",
     "Green Tea Leaf", "Kilograms", "Kg", "2-Leaves-&-Bud %", "Leaf Transport & Handling Levy",
     "Buying Center / Catchment", 26.0, 2.0, 70.0, "#15803d", "Leaf Quality Inspector",
     "Buying Center Clerk", "Catchment Zone Director"},
    {"grain_silo", "Dry Grain Moisture Grading, Silo Aggregation, Seed Advances & Settlement",
     "Dry Grain", "Kilograms", "Kg", "Grain Moisture %", "Drying, Cleaning & Storage Levy",
     "Collection Ward / Block", 42.0, 2.5, 75.0, "#b45309", "Moisture & Scale Grader",
     "Silo Depot Manager", "Co-operative Treasurer"},
    {"horti_pack", "Avocado, Macadamia & Fresh Export Grading, Cold-Chain & Grower Payouts",
     "Export Produce", "Kilograms", "Kg", "Dry-Matter / Export Size", "Grading & Cold-Chain Levy",
     "Outgrower Cluster", 95.0, 6.0, 65.0, "#0f766e", "Packhouse Quality Grader",
     "Outgrower Operations Lead", "Packhouse Managing Director"},
}};

// The record of a first start. Only the texts that no preset carries are set here; produce,
// labels, rates, colour and signatories come from the dairy preset, and the logo and the SMS
// switch keep the defaults of TCoopSettings.
TCoopSettings SeedRecord() {
  TCoopSettings s;
  s.coop_name = "Our Farmers Co-operative Society";
  s.address_line = "P.O. Box 100, Kenya";
  s.phone_email = "+254 700 000 000 | office@ourfarmers.coop";
  s.coop_reg_info = "Co-op Reg: CS/0000 | Agricultural Buying Center";
  s.paybill_bank_info = "Co-op Paybill: Account = FarmerNo (Shares) or FarmerNo-ADV (Store)";
  s.receipt_footer = "Verified Scale Weigh-In \xE2\x80\x94 Retain Ticket for Monthly Co-op Statement";
  TCoopDB::ApplyCoopPreset("dairy_coop", s);
  return s;
}

// The record as it is stored: texts trimmed (the logo data URI is kept exactly as given), the
// rates rounded to the cent and a negative levy taken as 0.
TCoopSettings StoredForm(const TCoopSettings& in) {
  // The loop below trims through pointers to the members of this copy, so the caller's record
  // stays as it was. A text field missing from that list is stored with its blanks.
  TCoopSettings s = in;
  for (std::string* text :
       {&s.coop_name, &s.coop_type, &s.tagline, &s.address_line, &s.phone_email,
        &s.coop_reg_info, &s.paybill_bank_info, &s.produce_name, &s.unit_name, &s.unit_short,
        &s.quality_metric_label, &s.levy_label, &s.route_zone_label, &s.receipt_footer,
        &s.brand_color, &s.sign1_title, &s.sign2_title, &s.sign3_title})
    *text = Trim(*text);
  s.base_rate_kes = TCoopDB::RoundMoney(s.base_rate_kes);
  // A levy of -2.50 is stored as 0.00, while 3.00 stays 3.00.
  s.levy_per_unit_kes = TCoopDB::RoundMoney(s.levy_per_unit_kes < 0 ? 0 : s.levy_per_unit_kes);
  s.max_advance_pct = TCoopDB::RoundMoney(s.max_advance_pct);
  return s;
}

// "#" and three or six hexadecimal digits: the colour reaches the documents' style sheets, so
// nothing else may pass.
bool IsHexColour(std::string_view text) {
  // The lengths count the "#": "#abc" has 4 characters and "#15803d" has 7, while "#abcd" is
  // refused. The length is tested first, so an empty text never reaches text[0].
  if ((text.size() != 4 && text.size() != 7) || text[0] != '#') return false;
  return std::all_of(text.begin() + 1, text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

// Writes the record over row 1 and its options.
void WriteSettingsRow(TCoopDB& db, const TCoopSettings& s) {
  // Both statements only update, so row 1 must already exist in each table for its values to be
  // kept. The callers open the transaction around this call and pass a record that went through
  // StoredForm; nothing is checked or trimmed here.
  db.Prepare(
      "UPDATE coop_settings SET   coop_name = :nm, coop_type = :ct, tagline = :tg,"
      " address_line = :ad, phone_email = :pe,   coop_reg_info = :cr, paybill_bank_info = :pb,"
      " produce_name = :pn, unit_name = :un, unit_short = :us,   quality_metric_label = :qm,"
      " levy_label = :ll, route_zone_label = :rz,   base_rate_kes = :br, levy_per_unit_kes = :lv,"
      " max_advance_pct = :mp,   receipt_footer = :rf, logo_data_uri = :lg, brand_color = :bc,"
      "   sign1_title = :s1, sign2_title = :s2, sign3_title = :s3 WHERE id = 1;")
      .Bind(":nm", s.coop_name)
      .Bind(":ct", s.coop_type)
      .Bind(":tg", s.tagline)
      .Bind(":ad", s.address_line)
      .Bind(":pe", s.phone_email)
      .Bind(":cr", s.coop_reg_info)
      .Bind(":pb", s.paybill_bank_info)
      .Bind(":pn", s.produce_name)
      .Bind(":un", s.unit_name)
      .Bind(":us", s.unit_short)
      .Bind(":qm", s.quality_metric_label)
      .Bind(":ll", s.levy_label)
      .Bind(":rz", s.route_zone_label)
      .Bind(":br", s.base_rate_kes)
      .Bind(":lv", s.levy_per_unit_kes)
      .Bind(":mp", s.max_advance_pct)
      .Bind(":rf", s.receipt_footer)
      .Bind(":lg", s.logo_data_uri)
      .Bind(":bc", s.brand_color)
      .Bind(":s1", s.sign1_title)
      .Bind(":s2", s.sign2_title)
      .Bind(":s3", s.sign3_title)
      .Exec();
  // The switch lives in a table of its own, as 1 or 0; LoadSettings takes any other number than 0
  // as on.
  db.Prepare("UPDATE coop_options SET sms_receipts = :sr WHERE id = 1;")
      .Bind(":sr", s.sms_receipts ? 1 : 0)
      .Exec();
}

}  // namespace

// Overwrites the fields that depend on the type and leaves the co-op's name, contacts,
// registration, paybill text, footer, logo and SMS switch alone. Only the record in memory
// changes; storing it is up to the caller. For example " Tea_Center " is matched as "tea_center"
// and gives a rate of 26.00, a levy of 2.00 and a maximum advance of 70%.
void TCoopDB::ApplyCoopPreset(std::string_view coop_type, TCoopSettings& s) {
  const std::string key = LowerAscii(Trim(coop_type));
  // Starting at the first entry makes the fallback: when no key matches, the pointer still stands
  // on the dairy preset.
  const Preset* p = &kPresets[0];
  for (const Preset& candidate : kPresets)
    if (key == candidate.coop_type) p = &candidate;
  // The key comes from the preset and not from the argument, so an unknown type is replaced by
  // "dairy_coop" and the type agrees with the labels and rates beside it.
  s.coop_type = p->coop_type;
  s.tagline = p->tagline;
  s.produce_name = p->produce_name;
  s.unit_name = p->unit_name;
  s.unit_short = p->unit_short;
  s.quality_metric_label = p->quality_metric_label;
  s.levy_label = p->levy_label;
  s.route_zone_label = p->route_zone_label;
  s.base_rate_kes = p->base_rate_kes;
  s.levy_per_unit_kes = p->levy_per_unit_kes;
  s.max_advance_pct = p->max_advance_pct;
  s.brand_color = p->brand_color;
  s.sign1_title = p->sign1_title;
  s.sign2_title = p->sign2_title;
  s.sign3_title = p->sign3_title;
}

// Fills the settings table on a first start and does nothing once it holds a row, so saved
// settings survive later starts.
void TCoopDB::SeedSettings() {
  // The placeholder row and the seed record written over it are one transaction: a first start
  // cut short between the two would otherwise keep the placeholders for good, since an existing
  // row is never seeded again.
  WriteTransaction txn(*this);
  if (OpenQuery("SELECT COUNT(*) AS cnt FROM coop_settings;").Int("cnt") > 0) return;
  // The insert names no columns, so its values must follow the table's column order and number
  // exactly; a column added to the table needs a value here too. The row has to come first because
  // WriteSettingsRow can only update.
  Prepare(
      "INSERT INTO coop_settings VALUES (1, 'Our Farmers Co-operative Society', 'dairy_coop',"
      " '', '', '', '', '', 'Raw Milk', 'Litres', 'L', 'Lactometer', 'Chilling Levy', 'Route',"
      " 50.0, 3.0, 75.0, '', '', '#15803d', 'Grader', 'Manager', 'Chairman');")
      .Exec();
  WriteSettingsRow(*this, StoredForm(SeedRecord()));  // the seed record always passes the checks
  txn.Commit();
}

// Returns a reference to the cached record, reading the database only when the cache is empty. A
// later load or save can change or replace that record, so a caller that needs the values
// unchanged should copy them.
const TCoopSettings& TCoopDB::LoadSettings() {
  // Has to come before the cache is tested, or a copy read before an outside change would be
  // returned.
  ForgetCachesIfChangedElsewhere();
  if (settings_) return *settings_;
  // The cache is filled before the row is looked for, so with no row the default record is cached
  // and returned as well.
  TCoopSettings& s = settings_.emplace();
  Query q = OpenQuery("SELECT * FROM coop_settings WHERE id = 1;");
  if (q.Eof()) return s;  // a cleared record
  s.coop_name = q.Text("coop_name");
  s.coop_type = q.Text("coop_type");
  s.tagline = q.Text("tagline");
  s.address_line = q.Text("address_line");
  s.phone_email = q.Text("phone_email");
  s.coop_reg_info = q.Text("coop_reg_info");
  s.paybill_bank_info = q.Text("paybill_bank_info");
  s.produce_name = q.Text("produce_name");
  s.unit_name = q.Text("unit_name");
  s.unit_short = q.Text("unit_short");
  s.quality_metric_label = q.Text("quality_metric_label");
  s.levy_label = q.Text("levy_label");
  s.route_zone_label = q.Text("route_zone_label");
  s.base_rate_kes = q.Real("base_rate_kes");
  s.levy_per_unit_kes = q.Real("levy_per_unit_kes");
  s.max_advance_pct = q.Real("max_advance_pct");
  s.receipt_footer = q.Text("receipt_footer");
  s.logo_data_uri = q.Text("logo_data_uri");
  s.brand_color = q.Text("brand_color");
  s.sign1_title = q.Text("sign1_title");
  s.sign2_title = q.Text("sign2_title");
  s.sign3_title = q.Text("sign3_title");
  // A missing options row means no SMS receipts; Eof is tested first so that no column is read
  // without a row.
  Query options = OpenQuery("SELECT sms_receipts FROM coop_options WHERE id = 1;");
  s.sms_receipts = !options.Eof() && options.Int("sms_receipts") != 0;
  return s;
}

// Checks the input as given, stops at the first refusal with its message, and writes only when all
// checks have passed.
bool TCoopDB::SaveSettings(const TCoopSettings& in, std::string& error) {
  error.clear();
  if (Trim(in.coop_name).empty()) {
    error = "Co-operative or Buying Center name cannot be empty.";
    return false;
  }
  // Written as a negation so that a rate that is not a number is refused too, since every
  // comparison with NaN is false.
  if (!(in.base_rate_kes > 0)) {
    error = "Base buying rate per unit must be greater than zero.";
    return false;
  }
  // Both limits are allowed: 0 and 100 pass, 100.5 does not.
  if (in.max_advance_pct < 0 || in.max_advance_pct > 100) {
    error = "Maximum Input Advance percentage must be between 0% and 100%.";
    return false;
  }
  if (!IsLedgerNumber(in.base_rate_kes) || !IsLedgerNumber(in.levy_per_unit_kes) ||
      !IsLedgerNumber(in.max_advance_pct)) {
    error = kNumberOutOfRange;
    return false;
  }
  // Trimmed for the check because StoredForm trims it for storing: " #1f7a3a " passes and is kept
  // without the blanks.
  if (!IsHexColour(Trim(in.brand_color))) {
    error = "Brand colour must be # followed by 3 or 6 hexadecimal digits, for example #1f7a3a.";
    return false;
  }

  const TCoopSettings s = StoredForm(in);
  WriteTransaction txn(*this);
  WriteSettingsRow(*this, s);
  txn.Commit();
  // Set after the commit, so a save that fails by an exception leaves the cache with the old
  // record. It takes the stored form, not the input, so readers see the trimmed texts and rounded
  // rates.
  settings_ = s;
  return true;
}

}  // namespace zc
