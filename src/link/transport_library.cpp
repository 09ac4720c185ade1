// Loading the transport library and resolving its exports.
#include "link/transport_library.h"

#include <dlfcn.h>

namespace tracer {
namespace {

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
  std::unique_ptr<void, TCloser> handle(dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL));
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
