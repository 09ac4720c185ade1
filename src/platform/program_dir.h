// Where the running program lies: its directory (the program directory, with a trailing '/')
// and its file name. Paths written with '\' become native paths.
#pragma once

#include <string>
#include <string_view>

namespace tracer {

std::string ProgramPath();      // full path of the running executable
std::string ProgramDir();       // directory of ProgramPath(), ending in '/'
std::string ProgramFileName();  // file name of ProgramPath(), e.g. "tracer"
std::string ExtractFileName(std::string_view path);
std::string ExtractFileDir(std::string_view path);  // with trailing '/', empty when none
std::string ChangeFileExt(std::string_view path, std::string_view ext);
std::string NativePath(std::string_view path);  // every '\' becomes '/'

}  // namespace tracer
