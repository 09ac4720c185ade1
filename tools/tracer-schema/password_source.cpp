/*
 * Tries the password sources in a fixed order and stops at the first one given, even if its
 * password is empty.
 */
#include "password_source.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace tracer::schema {

std::string ResolvePassword(const std::optional<std::string>& password_file,
                            const std::optional<std::string>& password, const char* environment) {
  if (password_file) {
    std::ifstream in(*password_file, std::ios::binary);
    if (!in)
      throw std::runtime_error("--password-file " + *password_file + ": " + std::strerror(errno));
    std::string line;
    // An empty file leaves line empty, with no fall back to the other sources.
    std::getline(in, line);
    // Removes what getline keeps of a CR LF line end.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
  }
  if (password) return *password;
  return environment != nullptr ? environment : "";
}

}  // namespace tracer::schema
