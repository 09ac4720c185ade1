// SQL scripts in the isql dialect: statements end with the current terminator (";" until a
// SET TERM statement changes it); comments and quoted texts are respected. Used to run
// db/controllers.sql and generated DDL through the client.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "store/fb_client.h"

namespace tracer {

// The statements of a script, without terminators, comments-only parts and SET TERM lines.
// Throws std::invalid_argument for an unterminated comment or quoted text.
std::vector<std::string> SplitSqlScript(std::string_view script);

// Runs every statement of the script, each committed on its own; COMMIT statements are skipped.
// Throws fb::Error naming the statement that failed.
void RunSqlScript(fb::Attachment& attachment, std::string_view script);

}  // namespace tracer
