/*
 * Brings a PostgreSQL database up to the head office's schema by running, in order, the SQL
 * scripts held here as string constants. The list pairs each script with its number, and the
 * schema_migrations table in the database itself remembers how far earlier runs came. For each
 * entry MigrateHeadOffice takes a lock, makes sure that table exists, reads the version, and only
 * then runs the script and records it; the steps depend on that order. Script 2 builds on the
 * tables of script 1: its triggers keep daily sums up to date from then on, and its closing
 * INSERTs count the rows already there.
 */
#include "headoffice/head_office_schema.h"

#include <string>

#include "platform/postgres.h"

namespace zc {

namespace {

// Any fixed number: the key of the advisory lock migrations take.
constexpr const char* kMigrationLockKey = "190161801";

// Version 1: the centres, the shipped tables and their live views. Money is NUMERIC(14,2);
// quantities, rates and percentages are NUMERIC of any scale, exact as the centre sent them.
constexpr const char* kVersion1 = R"sql(
CREATE TABLE centres (
  centre_code     TEXT PRIMARY KEY,
  epoch           TEXT NOT NULL,
  shipped_seq     BIGINT NOT NULL DEFAULT 0,
  live_epoch      TEXT,
  waiting         BIGINT NOT NULL DEFAULT 0,
  last_shipped_at TIMESTAMPTZ,
  last_contact_at TIMESTAMPTZ NOT NULL DEFAULT now()
);
CREATE TABLE retired_epochs (
  centre_code TEXT NOT NULL REFERENCES centres (centre_code),
  epoch       TEXT NOT NULL,
  retired_at  TIMESTAMPTZ NOT NULL DEFAULT now(),
  PRIMARY KEY (centre_code, epoch)
);
CREATE TABLE farmers (
  centre_code TEXT NOT NULL, epoch TEXT NOT NULL, id BIGINT NOT NULL,
  farmer_no TEXT NOT NULL, full_name TEXT NOT NULL, phone TEXT NOT NULL,
  route_zone TEXT NOT NULL, bank_mpesa_info TEXT NOT NULL, shares_kes NUMERIC(14,2) NOT NULL,
  total_net_qty NUMERIC NOT NULL, accrued_earnings_kes NUMERIC(14,2) NOT NULL,
  open_advances_kes NUMERIC(14,2) NOT NULL, created_at TEXT NOT NULL,
  PRIMARY KEY (centre_code, epoch, id)
);
CREATE INDEX farmers_farmer_no ON farmers (farmer_no);
CREATE TABLE weigh_ins (
  centre_code TEXT NOT NULL, epoch TEXT NOT NULL, id BIGINT NOT NULL,
  ticket_no TEXT NOT NULL, farmer_id BIGINT NOT NULL, delivery_date TEXT NOT NULL,
  session_name TEXT NOT NULL, quality_grade TEXT NOT NULL, quality_metric TEXT NOT NULL,
  gross_weight NUMERIC NOT NULL, tare_weight NUMERIC NOT NULL, net_qty NUMERIC NOT NULL,
  rate_per_unit_kes NUMERIC NOT NULL, gross_value_kes NUMERIC(14,2) NOT NULL,
  levy_kes NUMERIC(14,2) NOT NULL, net_credited_kes NUMERIC(14,2) NOT NULL,
  cumulative_qty_after NUMERIC NOT NULL, accrued_after_kes NUMERIC(14,2) NOT NULL,
  notes TEXT NOT NULL, created_at TEXT NOT NULL,
  PRIMARY KEY (centre_code, epoch, id)
);
CREATE INDEX weigh_ins_farmer ON weigh_ins (centre_code, epoch, farmer_id);
CREATE INDEX weigh_ins_delivery_date ON weigh_ins (delivery_date);
CREATE TABLE input_advances (
  centre_code TEXT NOT NULL, epoch TEXT NOT NULL, id BIGINT NOT NULL,
  voucher_no TEXT NOT NULL, farmer_id BIGINT NOT NULL, advance_kind TEXT NOT NULL,
  item_summary TEXT NOT NULL, ref_code TEXT NOT NULL, amount_kes NUMERIC(14,2) NOT NULL,
  open_advances_after_kes NUMERIC(14,2) NOT NULL, accrued_at_issue_kes NUMERIC(14,2) NOT NULL,
  created_at TEXT NOT NULL,
  PRIMARY KEY (centre_code, epoch, id)
);
CREATE INDEX input_advances_farmer ON input_advances (centre_code, epoch, farmer_id);
CREATE TABLE farmer_payouts (
  centre_code TEXT NOT NULL, epoch TEXT NOT NULL, id BIGINT NOT NULL,
  voucher_no TEXT NOT NULL, farmer_id BIGINT NOT NULL, payment_mode TEXT NOT NULL,
  ref_code TEXT NOT NULL, gross_accrued_kes NUMERIC(14,2) NOT NULL,
  advances_recovered_kes NUMERIC(14,2) NOT NULL, share_retained_kes NUMERIC(14,2) NOT NULL,
  net_paid_kes NUMERIC(14,2) NOT NULL, shares_after_kes NUMERIC(14,2) NOT NULL,
  open_advances_after_kes NUMERIC(14,2) NOT NULL, notes TEXT NOT NULL, created_at TEXT NOT NULL,
  PRIMARY KEY (centre_code, epoch, id)
);
CREATE INDEX farmer_payouts_farmer ON farmer_payouts (centre_code, epoch, farmer_id);
CREATE TABLE mpesa_unmatched (
  centre_code TEXT NOT NULL, epoch TEXT NOT NULL, id BIGINT NOT NULL,
  ref_code TEXT NOT NULL, sender_phone TEXT NOT NULL, sender_name TEXT NOT NULL,
  acct_hint TEXT NOT NULL, amount_kes NUMERIC(14,2) NOT NULL, tx_time TEXT NOT NULL,
  status TEXT NOT NULL,
  PRIMARY KEY (centre_code, epoch, id)
);
CREATE TABLE paybill_applications (
  centre_code TEXT NOT NULL, epoch TEXT NOT NULL, id BIGINT NOT NULL,
  receipt_id BIGINT NOT NULL, farmer_id BIGINT NOT NULL, to_advances_kes NUMERIC(14,2) NOT NULL,
  to_shares_kes NUMERIC(14,2) NOT NULL, by_hand BIGINT NOT NULL, created_at TEXT NOT NULL,
  PRIMARY KEY (centre_code, epoch, id)
);
CREATE INDEX paybill_applications_farmer ON paybill_applications (centre_code, epoch, farmer_id);
CREATE TABLE route_intakes (
  centre_code TEXT NOT NULL, epoch TEXT NOT NULL, id BIGINT NOT NULL,
  intake_date TEXT NOT NULL, session_shift TEXT NOT NULL, route_name TEXT NOT NULL,
  transporter_name TEXT NOT NULL, route_weighed_kg NUMERIC NOT NULL,
  plant_received_kg NUMERIC NOT NULL, variance_kg NUMERIC NOT NULL, shrinkage_pct NUMERIC NOT NULL,
  rate_per_kg NUMERIC NOT NULL, transporter_pay_kes NUMERIC(14,2) NOT NULL, status TEXT NOT NULL,
  PRIMARY KEY (centre_code, epoch, id)
);
CREATE TABLE bonus_runs (
  centre_code TEXT NOT NULL, epoch TEXT NOT NULL, id BIGINT NOT NULL,
  run_date TEXT NOT NULL, period_label TEXT NOT NULL, bonus_rate_per_kg NUMERIC NOT NULL,
  eligible_farmers BIGINT NOT NULL, total_kg NUMERIC NOT NULL,
  total_bonus_kes NUMERIC(14,2) NOT NULL, notes TEXT NOT NULL,
  PRIMARY KEY (centre_code, epoch, id)
);
CREATE TABLE ledger_reversals (
  centre_code TEXT NOT NULL, epoch TEXT NOT NULL, id BIGINT NOT NULL,
  kind TEXT NOT NULL, original_id BIGINT NOT NULL, reversal_id BIGINT NOT NULL,
  reason TEXT NOT NULL, created_at TEXT NOT NULL,
  PRIMARY KEY (centre_code, epoch, id)
);
CREATE VIEW live_farmers AS SELECT t.* FROM farmers t
  JOIN centres c ON c.centre_code = t.centre_code AND c.live_epoch = t.epoch;
CREATE VIEW live_weigh_ins AS SELECT t.* FROM weigh_ins t
  JOIN centres c ON c.centre_code = t.centre_code AND c.live_epoch = t.epoch;
CREATE VIEW live_input_advances AS SELECT t.* FROM input_advances t
  JOIN centres c ON c.centre_code = t.centre_code AND c.live_epoch = t.epoch;
CREATE VIEW live_farmer_payouts AS SELECT t.* FROM farmer_payouts t
  JOIN centres c ON c.centre_code = t.centre_code AND c.live_epoch = t.epoch;
CREATE VIEW live_mpesa_unmatched AS SELECT t.* FROM mpesa_unmatched t
  JOIN centres c ON c.centre_code = t.centre_code AND c.live_epoch = t.epoch;
CREATE VIEW live_paybill_applications AS SELECT t.* FROM paybill_applications t
  JOIN centres c ON c.centre_code = t.centre_code AND c.live_epoch = t.epoch;
CREATE VIEW live_route_intakes AS SELECT t.* FROM route_intakes t
  JOIN centres c ON c.centre_code = t.centre_code AND c.live_epoch = t.epoch;
CREATE VIEW live_bonus_runs AS SELECT t.* FROM bonus_runs t
  JOIN centres c ON c.centre_code = t.centre_code AND c.live_epoch = t.epoch;
CREATE VIEW live_ledger_reversals AS SELECT t.* FROM ledger_reversals t
  JOIN centres c ON c.centre_code = t.centre_code AND c.live_epoch = t.epoch;
)sql";

// Version 2: each centre's intake by day and session, and its advances and payouts by day, kept
// by statement triggers in the transaction that writes the rows, so that the dashboards never
// add up millions of them. An upsert adds its new values and takes away its old ones, so one
// that changes nothing changes no sum.
constexpr const char* kVersion2 = R"sql(
CREATE TABLE intake_days (
  centre_code TEXT NOT NULL, epoch TEXT NOT NULL, delivery_date TEXT NOT NULL,
  session_name TEXT NOT NULL, tickets BIGINT NOT NULL, net_qty NUMERIC NOT NULL,
  gross_value_kes NUMERIC(14,2) NOT NULL, levy_kes NUMERIC(14,2) NOT NULL,
  net_credited_kes NUMERIC(14,2) NOT NULL,
  PRIMARY KEY (centre_code, epoch, delivery_date, session_name)
);
CREATE INDEX intake_days_delivery_date ON intake_days (delivery_date);
CREATE TABLE voucher_days (
  centre_code TEXT NOT NULL, epoch TEXT NOT NULL, kind TEXT NOT NULL, day TEXT NOT NULL,
  vouchers BIGINT NOT NULL, amount_kes NUMERIC(14,2) NOT NULL,
  PRIMARY KEY (centre_code, epoch, kind, day)
);
-- The rows a statement changed, each with the sign its values count with in a sum: the new
-- rows add, the old ones take away (the transition tables new_rows and old_rows).
CREATE FUNCTION changed_rows(operation TEXT) RETURNS TEXT LANGUAGE sql IMMUTABLE AS $fn$
  SELECT CASE operation
    WHEN 'INSERT' THEN 'SELECT *, 1 AS sign FROM new_rows'
    WHEN 'UPDATE' THEN 'SELECT *, 1 AS sign FROM new_rows UNION ALL SELECT *, -1 FROM old_rows'
    ELSE 'SELECT *, -1 AS sign FROM old_rows' END
$fn$;
CREATE FUNCTION intake_days_apply() RETURNS trigger LANGUAGE plpgsql AS $fn$
DECLARE
  changed TEXT := changed_rows(TG_OP);
BEGIN
  EXECUTE 'INSERT INTO intake_days AS d SELECT centre_code, epoch, delivery_date, session_name,'
    ' SUM(sign), SUM(sign * net_qty), SUM(sign * gross_value_kes), SUM(sign * levy_kes),'
    ' SUM(sign * net_credited_kes) FROM (' || changed || ') AS changed GROUP BY 1, 2, 3, 4'
    ' ON CONFLICT (centre_code, epoch, delivery_date, session_name) DO UPDATE SET'
    ' tickets = d.tickets + EXCLUDED.tickets, net_qty = d.net_qty + EXCLUDED.net_qty,'
    ' gross_value_kes = d.gross_value_kes + EXCLUDED.gross_value_kes,'
    ' levy_kes = d.levy_kes + EXCLUDED.levy_kes,'
    ' net_credited_kes = d.net_credited_kes + EXCLUDED.net_credited_kes';
  RETURN NULL;
END
$fn$;
-- TG_ARGV: the kind of voucher, and the column of its amount.
CREATE FUNCTION voucher_days_apply() RETURNS trigger LANGUAGE plpgsql AS $fn$
DECLARE
  changed TEXT := changed_rows(TG_OP);
BEGIN
  EXECUTE format('INSERT INTO voucher_days AS d SELECT centre_code, epoch, %L, left(created_at, 10),'
    ' SUM(sign), SUM(sign * %I) FROM (%s) AS changed GROUP BY 1, 2, 3, 4'
    ' ON CONFLICT (centre_code, epoch, kind, day) DO UPDATE SET'
    ' vouchers = d.vouchers + EXCLUDED.vouchers, amount_kes = d.amount_kes + EXCLUDED.amount_kes',
    TG_ARGV[0], TG_ARGV[1], changed);
  RETURN NULL;
END
$fn$;
CREATE TRIGGER intake_days_insert AFTER INSERT ON weigh_ins REFERENCING NEW TABLE AS new_rows
  FOR EACH STATEMENT EXECUTE FUNCTION intake_days_apply();
CREATE TRIGGER intake_days_update AFTER UPDATE ON weigh_ins
  REFERENCING OLD TABLE AS old_rows NEW TABLE AS new_rows
  FOR EACH STATEMENT EXECUTE FUNCTION intake_days_apply();
CREATE TRIGGER intake_days_delete AFTER DELETE ON weigh_ins REFERENCING OLD TABLE AS old_rows
  FOR EACH STATEMENT EXECUTE FUNCTION intake_days_apply();
CREATE TRIGGER voucher_days_insert AFTER INSERT ON input_advances REFERENCING NEW TABLE AS new_rows
  FOR EACH STATEMENT EXECUTE FUNCTION voucher_days_apply('advance', 'amount_kes');
CREATE TRIGGER voucher_days_update AFTER UPDATE ON input_advances
  REFERENCING OLD TABLE AS old_rows NEW TABLE AS new_rows
  FOR EACH STATEMENT EXECUTE FUNCTION voucher_days_apply('advance', 'amount_kes');
CREATE TRIGGER voucher_days_delete AFTER DELETE ON input_advances REFERENCING OLD TABLE AS old_rows
  FOR EACH STATEMENT EXECUTE FUNCTION voucher_days_apply('advance', 'amount_kes');
CREATE TRIGGER voucher_days_insert AFTER INSERT ON farmer_payouts REFERENCING NEW TABLE AS new_rows
  FOR EACH STATEMENT EXECUTE FUNCTION voucher_days_apply('payout', 'net_paid_kes');
CREATE TRIGGER voucher_days_update AFTER UPDATE ON farmer_payouts
  REFERENCING OLD TABLE AS old_rows NEW TABLE AS new_rows
  FOR EACH STATEMENT EXECUTE FUNCTION voucher_days_apply('payout', 'net_paid_kes');
CREATE TRIGGER voucher_days_delete AFTER DELETE ON farmer_payouts REFERENCING OLD TABLE AS old_rows
  FOR EACH STATEMENT EXECUTE FUNCTION voucher_days_apply('payout', 'net_paid_kes');
INSERT INTO intake_days SELECT centre_code, epoch, delivery_date, session_name, COUNT(*),
  SUM(net_qty), SUM(gross_value_kes), SUM(levy_kes), SUM(net_credited_kes)
  FROM weigh_ins GROUP BY 1, 2, 3, 4;
INSERT INTO voucher_days SELECT centre_code, epoch, 'advance', left(created_at, 10), COUNT(*),
  SUM(amount_kes) FROM input_advances GROUP BY 1, 2, 3, 4;
INSERT INTO voucher_days SELECT centre_code, epoch, 'payout', left(created_at, 10), COUNT(*),
  SUM(net_paid_kes) FROM farmer_payouts GROUP BY 1, 2, 3, 4;
CREATE VIEW live_intake_days AS SELECT t.* FROM intake_days t
  JOIN centres c ON c.centre_code = t.centre_code AND c.live_epoch = t.epoch;
CREATE VIEW live_voucher_days AS SELECT t.* FROM voucher_days t
  JOIN centres c ON c.centre_code = t.centre_code AND c.live_epoch = t.epoch;
)sql";

// The highest version recorded, or 0 when there is none: MAX over an empty table is NULL, which
// COALESCE turns into 0, one below the first migration. The table must exist by the time of the
// call, or the query fails. Only the highest number counts, not which rows are present: with rows
// 1 and 2 the answer is 2.
int SchemaVersion(PgConnection& connection) {
  // version is a 32-bit INTEGER column, so narrowing to int loses nothing. An aggregate without
  // GROUP BY gives exactly one row, so row 0 can be read even when the table is empty.
  return static_cast<int>(
      connection.Query("SELECT COALESCE(MAX(version), 0) FROM schema_migrations").Int(0, 0));
}

}  // namespace

// The list is built on the first call and shared by all later ones; C++ runs that construction
// once even when several threads arrive together. The reference stays good until static objects
// are destroyed at program exit, and the caller owns nothing.
const std::vector<THeadOfficeMigration>& HeadOfficeMigrations() {
  // Position and number both matter, because the runner goes from top to bottom and compares each
  // number with the highest one recorded. A new entry numbered 2 or lower would be skipped without
  // an error on a database already at 2. One placed ahead of lower numbers would, on an empty
  // database, run first and make those count as applied. The sql pointers refer to string
  // constants that live as long as the program.
  static const std::vector<THeadOfficeMigration> migrations = {
      {1, "centres, shipped tables and live views", kVersion1},
      {2, "intake, advances and payouts by centre and day", kVersion2},
  };
  return migrations;
}

// Walks the whole list on every call and decides afresh for each entry, so calling it on a current
// database changes nothing. An empty database reads 0, runs script 1 and commits, then reads 1,
// runs script 2 and commits, and the result is 2. A database at 1 skips the first entry and runs
// only the second. The caller must not have a transaction open on this connection, since each pass
// begins and commits its own.
int MigrateHeadOffice(PgConnection& connection) {
  for (const THeadOfficeMigration& migration : HeadOfficeMigrations()) {
    // Declared inside the loop, so each pass has a transaction of its own. If script 2 raises,
    // script 1 and its record are already committed, and the next call resumes at script 2.
    PgTransaction transaction(connection);
    // Waits until no other transaction holds the same key. PostgreSQL frees the lock when this
    // transaction ends, by commit, rollback or a lost connection, so there is no unlock step to
    // forget. It must come before the version is read: otherwise two programs could both read 0
    // and both run script 1, and the later one would fail on tables that exist by then.
    connection.Query("SELECT pg_advisory_xact_lock($1::bigint)", {kMigrationLockKey});
    // Done under the lock as well, because two sessions running CREATE TABLE IF NOT EXISTS for the
    // same name at once can still collide in PostgreSQL's catalogues. On a new database the table
    // becomes permanent together with migration 1.
    connection.Execute(
        "CREATE TABLE IF NOT EXISTS schema_migrations (version INTEGER PRIMARY KEY,"
        " description TEXT NOT NULL, applied_at TIMESTAMPTZ NOT NULL DEFAULT now())");
    // Read again on each pass, after the lock, so that work committed by a program this one waited
    // for is seen under PostgreSQL's default READ COMMITTED isolation. Leaving without Commit
    // loses nothing here: a version of at least 1 means the table already existed, so the
    // statement above made no change.
    if (SchemaVersion(connection) >= migration.version) continue;
    // The script holds many statements and takes no parameters, whereas a query with bound
    // parameters can carry only one statement. PostgreSQL's DDL is transactional, so a failure
    // halfway removes the tables made before it. In script 2, CREATE TRIGGER locks its table
    // against other writers until the commit, so no row slips in between the triggers and the
    // counting. Three tickets of 10, 20 and 5 start a day at 35; correcting 20 to 25 later adds 25
    // and takes away 20, giving 40 with the count still 3.
    connection.Execute(migration.sql);
    // Written in the same transaction as the script, so the record and the schema change stand or
    // fall together. The primary key on version refuses a second row for the same number, and
    // applied_at takes its default, the start time of this transaction.
    connection.Query("INSERT INTO schema_migrations (version, description) VALUES ($1, $2)",
                     {std::to_string(migration.version), migration.description});
    // Makes the script and its record visible to others and releases the advisory lock, letting a
    // waiting program go on and find this version done.
    transaction.Commit();
  }
  // Asks the database instead of returning the last number in the list, because the two can
  // differ: a database already at 3 skips both entries here, and the caller gets 3.
  return SchemaVersion(connection);
}

}  // namespace zc
