// The objects of a message database that the service relies on, looked up in the system tables
// when a connection is opened: the controller table and its three procedures (a database that
// lacks them is still being made, or is not a message database), the journal position table
// (an older database may lack it; the service then keeps working without the position) and the
// call table with the CALL_ID column of the message tables (without them, no calls are kept).
#pragma once

#include <string>
#include <vector>

#include "store/fb_client.h"

namespace tracer::store_detail {

struct DatabaseObjects {
  std::vector<std::string> missing;  // controller objects that are not there, in a fixed order
  bool position_table = false;       // TBJOURNALPOS is there
  bool calls_table = false;          // TBCALLS is there
  // Message tables (TBMES_*) without the CALL_ID column: calls are kept only when none is.
  std::vector<std::string> tables_without_call_id;
};

// Reads the system tables in a short transaction of its own. Throws fb::Error.
DatabaseObjects LookUpDatabaseObjects(fb::Attachment& attachment);

}  // namespace tracer::store_detail
