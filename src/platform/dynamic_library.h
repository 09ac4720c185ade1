// A dynamically loaded library owned by RAII: loaded by dlopen, closed when the owner goes.
#pragma once

#include <string>
#include <string_view>

namespace tracer {

class DynamicLibrary {
 public:
  DynamicLibrary() = default;
  explicit DynamicLibrary(void* handle) : handle_(handle) {}
  DynamicLibrary(const DynamicLibrary&) = delete;
  DynamicLibrary& operator=(const DynamicLibrary&) = delete;
  DynamicLibrary(DynamicLibrary&& other) noexcept : handle_(other.handle_) {
    other.handle_ = nullptr;
  }
  DynamicLibrary& operator=(DynamicLibrary&& other) noexcept;
  ~DynamicLibrary() { Close(); }

  // Loads by the normal library search (RUNPATH, LD_LIBRARY_PATH, system paths).
  static DynamicLibrary Open(const std::string& name);
  // Loads under the plain name; failing that, and when the name has no directory part, from the
  // program directory.
  static DynamicLibrary OpenNearExe(const std::string& name);

  bool Loaded() const { return handle_ != nullptr; }
  void* Symbol(const char* name) const;
  template <typename Fn>
  Fn Function(const char* name) const {
    return reinterpret_cast<Fn>(Symbol(name));
  }
  void Close();
  static std::string LastError();

 private:
  void* handle_ = nullptr;
};

}  // namespace tracer
