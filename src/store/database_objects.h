// The objects of a message database that the service relies on, looked up in the system tables
// when a connection is opened: the controller table and its three procedures (a database that
// lacks them is still being made, or is not a message database) and the journal position table
// (an older database may lack it; the service then keeps working without the position).
#pragma once

#include <string>
#include <vector>

#include "store/fb_client.h"

namespace tracer::store_detail {

struct DatabaseObjects {
  std::vector<std::string> missing;  // controller objects that are not there, in a fixed order
  bool position_table = false;       // TBJOURNALPOS is there
};

// Reads the system tables in a short transaction of its own. Throws fb::Error.
DatabaseObjects LookUpDatabaseObjects(fb::Attachment& attachment);

}  // namespace tracer::store_detail
