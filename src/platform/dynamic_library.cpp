/*
 * Wraps dlopen, dlsym and dlclose around one handle that one object owns at a time, null standing
 * for nothing loaded.
 */
#include "platform/dynamic_library.h"

#include <dlfcn.h>

#include "platform/program_dir.h"

namespace tracer {

DynamicLibrary& DynamicLibrary::operator=(DynamicLibrary&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = other.handle_;
    // Without this both objects would close the same handle.
    other.handle_ = nullptr;
  }
  return *this;
}

DynamicLibrary DynamicLibrary::Open(const std::string& name) {
  return DynamicLibrary(::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL));
}

DynamicLibrary DynamicLibrary::OpenNearExe(const std::string& name) {
  DynamicLibrary lib = Open(name);
  if (!lib.Loaded() && name.find('/') == std::string::npos) lib = Open(ProgramDir() + name);
  return lib;
}

void* DynamicLibrary::Symbol(const char* name) const {
  return handle_ != nullptr ? ::dlsym(handle_, name) : nullptr;
}

void DynamicLibrary::Close() {
  if (handle_ != nullptr) {
    ::dlclose(handle_);
    handle_ = nullptr;
  }
}

std::string DynamicLibrary::LastError() {
  // dlerror clears the message as it returns it, so a second call in a row gives an empty string.
  const char* error = ::dlerror();
  return error != nullptr ? error : "";
}

}  // namespace tracer
