// Where tracer-schema takes the database password from, so that it need not appear on the
// command line (where `ps` shows it): --password-file FILE, else --password, else ISC_PASSWORD.
#pragma once

#include <optional>
#include <string>

namespace tracer::schema {

// The password from the first source given. A file holds it on its first line (line end
// dropped); an unreadable file throws, naming it. No source gives an empty password.
std::string ResolvePassword(const std::optional<std::string>& password_file,
                            const std::optional<std::string>& password, const char* environment);

}  // namespace tracer::schema
