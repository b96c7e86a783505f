// The head office's schema in PostgreSQL, created and moved forward by numbered migrations.
// Each migration runs once, in its own transaction together with its row in
// schema_migrations; an advisory lock keeps two programs (centres' shippers, the head office's
// server) from migrating at the same moment. Released migrations never change: a change to the
// schema is a new migration at the end of the list.
//
// Every shipped ledger table has a table of the same name and columns, keyed by
// (centre_code, epoch, id): the centre, the run of the centre's ids the row belongs to, and the
// row's id at the centre. centres holds each centre's shipping position; the live_* views show
// each centre's rows of its live epoch only (see head_office_shipment.h for how epochs change).
#pragma once

#include <string>
#include <vector>

namespace zc {

class PgConnection;

struct THeadOfficeMigration {
  int version;
  const char* description;
  const char* sql;
};

// Every migration, oldest first; versions count up from 1.
const std::vector<THeadOfficeMigration>& HeadOfficeMigrations();

// Applies the migrations the database does not have yet; returns the schema's version after.
// Raises PgError; a migration that fails leaves the database at the version before it.
int MigrateHeadOffice(PgConnection& connection);

}  // namespace zc
