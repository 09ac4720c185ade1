// The transport library loaded at run time: the dlopen handle (closed on destruction) and the
// nine entry points resolved from it by name (and the optional batch-end registration).
#pragma once

#include <memory>
#include <string>

#include "transport/tavu_transport.h"

namespace tracer {

struct TTransportEntryPoints {
  TavuCreateTermination CreateTermination = nullptr;
  TavuConnectToServer ConnectToServer = nullptr;
  TavuDisconnectFromServer DisconnectFromServer = nullptr;
  TavuDestroyTermination DestroyTermination = nullptr;
  TavuGetConnectionInfo GetConnectionInfo = nullptr;
  TavuSetSendLoadInfoEvent SetSendLoadInfoEvent = nullptr;  // optional
  TavuGetDesconnectReason GetDesconnectReason = nullptr;    // optional
  TavuSendToServer SendToServer = nullptr;
  TavuGetDNSFistServerName GetDNSFistServerName = nullptr;  // optional
  // Not part of the contract; only some libraries (ours) have it.
  TavuSetReceiveBatchEndEvent SetReceiveBatchEndEvent = nullptr;
};

class TTransportLibrary {
 public:
  enum class TLoadResult { Loaded, Missing, Incomplete };

  // Loads the library by name through the normal library search (a name with a slash is a path).
  // Incomplete: an essential export is missing; the library is unloaded again.
  TLoadResult Load(const std::string& name);
  void Unload();
  bool Loaded() const { return handle_ != nullptr; }
  const TTransportEntryPoints& Entries() const { return entries_; }

 private:
  struct TCloser {
    void operator()(void* handle) const;
  };
  std::unique_ptr<void, TCloser> handle_;
  TTransportEntryPoints entries_;
};

}  // namespace tracer
