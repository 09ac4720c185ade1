// Who may read what on the HTTP endpoint: the token from the HttpToken file, checked in constant
// time against a bearer token or the password of basic authentication; which paths it guards;
// whether a listening address stays on this host; and how much of a number a reader sees.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tracer::http {

// The token held in `path`, without the blanks and line ends around it. Throws
// std::runtime_error naming the file when it cannot be read or holds no token.
std::string LoadToken(const std::string& path);

// Whether the `Authorization` header value carries `token`: "Bearer <token>" or
// "Basic base64(<any user>:<token>)". The comparison takes the same time wherever they differ.
bool Authorizes(std::string_view authorization, std::string_view token);

// Compares every byte of `expected` whatever the first difference.
bool ConstantTimeEquals(std::string_view given, std::string_view expected);

// Standard base64 (RFC 4648, padding optional); false on any other character.
bool Base64Decode(std::string_view text, std::string& out);

// Whether a listen host stays on this machine: 127.0.0.0/8, ::1 or "localhost".
bool IsLoopbackHost(std::string_view host);

// `digits` with all but the last `visible` characters replaced by '*'; 0 shows them all.
std::string MaskDigits(std::string_view digits, int32_t visible);

}  // namespace tracer::http
