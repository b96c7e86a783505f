#include "ledger/coop_db.h"
