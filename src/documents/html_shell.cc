#include "documents/receipt_formatter.h"
