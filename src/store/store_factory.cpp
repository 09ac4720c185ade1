// The store chosen by its DBFile, and the DBFile as it may be shown.
#include "store/store_factory.h"

#include "store/pg_store.h"

namespace tracer {

namespace {

// Picks the store class from the scheme of the database name and prepares that name for display.
// One prefix test that ignores ASCII case serves the scheme and the query parameter names alike.
// Display works on a copy, masking first the password before the host and then those in the query.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // Only the text is lowered, so prefix must be given in lower case.
    if (c != prefix[i]) return false;
  }
  return true;
}

}  // namespace

bool IsPostgresUri(std::string_view db_file) {
  return StartsWithNoCase(db_file, "postgresql://") || StartsWithNoCase(db_file, "postgres://");
}

std::unique_ptr<MessageStore> MakeStore(StoreConfig config) {
  if (IsPostgresUri(config.db_file)) return std::make_unique<PostgresStore>(std::move(config));
  return std::make_unique<FirebirdStore>(std::move(config));
}

std::string LoggableDatabaseName(std::string_view db_file) {
  if (!IsPostgresUri(db_file)) return std::string(db_file);
  std::string text(db_file);
  const size_t scheme_end = text.find("://") + 3;
  // The authority ends at the first '/', '?' or '#'; its user information at its last '@'.
  const size_t authority_end = text.find_first_of("/?#", scheme_end);
  const size_t at =
      text.rfind('@', authority_end == std::string::npos ? text.size() : authority_end);
  if (at != std::string::npos && at >= scheme_end) {
    const size_t colon = text.find(':', scheme_end);
    if (colon != std::string::npos && colon < at) text.replace(colon + 1, at - colon - 1, "***");
  }
  // password=... among the query parameters.
  const size_t query = text.find('?');
  // Searched for only now, because the replacement above may have moved the query.
  if (query != std::string::npos) {
    size_t at_param = query + 1;
    while (at_param < text.size()) {
      size_t end = text.find('&', at_param);
      if (end == std::string::npos) end = text.size();
      if (StartsWithNoCase(std::string_view(text).substr(at_param, end - at_param), "password=")) {
        const size_t value = at_param + 9;
        text.replace(value, end - value, "***");
        // The end is set again as the value's length may have changed: with the value at 30,
        // "secret" ended at 36 and "***" ends at 33, where the next '&' now stands.
        end = value + 3;
      }
      at_param = end + 1;
    }
  }
  return text;
}

std::string NotWithPostgres(std::string_view feature) {
  return std::string(feature) + " is not available with the PostgreSQL store";
}

}  // namespace tracer
