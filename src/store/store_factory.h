// Which store a DBFile names, and the store made for it: a postgresql:// (or postgres://) URI
// gives the PostgreSQL store, anything else (a path, host:path, host/port:path) the Firebird
// store. Also the database name as it may be written to a log or a page: a URI's password hidden.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "store/firebird_store.h"
#include "store/message_store.h"

namespace tracer {

// Whether a DBFile names a PostgreSQL database (postgresql:// or postgres://, any letter case).
bool IsPostgresUri(std::string_view db_file);

// The store of config.db_file (not yet Init).
std::unique_ptr<MessageStore> MakeStore(StoreConfig config);

// The DBFile as it may be shown: a URI's "user:password@" becomes "user:***@", and a password=
// parameter of its query is hidden the same way. Any other DBFile is returned unchanged.
std::string LoggableDatabaseName(std::string_view db_file);

// The refusal of a feature that only the Firebird store has:
// "<feature> is not available with the PostgreSQL store".
std::string NotWithPostgres(std::string_view feature);

}  // namespace tracer
