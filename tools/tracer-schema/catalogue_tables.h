// Message tables described from the loaded catalogues: every message template with its
// parameters in order, and for each enabled field that the record builders write (INTEGER,
// ENUM, BIT as numbers; DIGITS, APPENDIX, ASCII as text) one column named parameter "__" field.
// Text columns are as long as the longest text a value can give: 255 value octets at most, less
// the parameter's leading Size octets (none beyond Size for a value without a length octet).
#pragma once

#include <string>
#include <vector>

#include "schema_model.h"

namespace tracer::schema {

// Loads the SS7 catalogue from the directory (ending in '/') and describes it. Catalogue errors
// propagate.
std::vector<MessageTable> Ss7Tables(const std::string& directory);
// The same for the ISDN catalogue.
std::vector<MessageTable> IsdnTables(const std::string& directory);

// Longest text of a field kind over n value octets.
int TextLength(int kind, int octets);

}  // namespace tracer::schema
