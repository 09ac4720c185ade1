// Loading the transport library and resolving its exports.
#include "link/transport_library.h"

#include <dlfcn.h>

#include <vector>

namespace tracer {
namespace {

// Directories that the dynamic loader searches for libraries of the main program (its RUNPATH,
// LD_LIBRARY_PATH, the system directories), in search order.
std::vector<std::string> ProgramSearchPath() {
  std::vector<std::string> directories;
  void* program = dlopen(nullptr, RTLD_NOW);
  if (program == nullptr) return directories;
  Dl_serinfo size{};
  if (dlinfo(program, RTLD_DI_SERINFOSIZE, &size) == 0 && size.dls_size >= sizeof(Dl_serinfo)) {
    std::vector<Dl_serinfo> storage(size.dls_size / sizeof(Dl_serinfo) + 1);
    Dl_serinfo* info = storage.data();
    *info = size;
    if (dlinfo(program, RTLD_DI_SERINFO, info) == 0) {
      for (unsigned i = 0; i < info->dls_cnt; ++i)
        directories.emplace_back(info->dls_serpath[i].dls_name);
    }
  }
  dlclose(program);
  return directories;
}

// dlopen searches the RUNPATH of the object that calls it; when a wrapper (a sanitizer runtime)
// makes the call, the program's own search path is walked here instead.
void* OpenByName(const std::string& name) {
  void* handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle != nullptr || name.find('/') != std::string::npos) return handle;
  for (const auto& directory : ProgramSearchPath()) {
    handle = dlopen((directory + "/" + name).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle != nullptr) return handle;
  }
  return nullptr;
}

template <typename T>
void Resolve(void* handle, const char* name, T& entry) {
  entry = reinterpret_cast<T>(dlsym(handle, name));
}

}  // namespace

void TTransportLibrary::TCloser::operator()(void* handle) const {
  dlclose(handle);
}

TTransportLibrary::TLoadResult TTransportLibrary::Load(const std::string& name) {
  Unload();
  std::unique_ptr<void, TCloser> handle(OpenByName(name));
  if (!handle) return TLoadResult::Missing;
  TTransportEntryPoints entries;
  Resolve(handle.get(), "CreateTermination", entries.CreateTermination);
  Resolve(handle.get(), "ConnectToServer", entries.ConnectToServer);
  Resolve(handle.get(), "DisconnectFromServer", entries.DisconnectFromServer);
  Resolve(handle.get(), "DestroyTermination", entries.DestroyTermination);
  Resolve(handle.get(), "GetConnectionInfo", entries.GetConnectionInfo);
  Resolve(handle.get(), "SetSendLoadInfoEvent", entries.SetSendLoadInfoEvent);
  Resolve(handle.get(), "GetDesconnectReason", entries.GetDesconnectReason);
  Resolve(handle.get(), "SendToServer", entries.SendToServer);
  Resolve(handle.get(), "GetDNSFistServerName", entries.GetDNSFistServerName);
  Resolve(handle.get(), "SetReceiveBatchEndEvent", entries.SetReceiveBatchEndEvent);
  if (!entries.SendToServer || !entries.ConnectToServer || !entries.GetConnectionInfo ||
      !entries.DisconnectFromServer || !entries.CreateTermination || !entries.DestroyTermination) {
    return TLoadResult::Incomplete;  // the handle closes here
  }
  handle_ = std::move(handle);
  entries_ = entries;
  return TLoadResult::Loaded;
}

void TTransportLibrary::Unload() {
  entries_ = {};
  handle_.reset();
}

}  // namespace tracer
