// The exports of libcl_tavu_transport.so: a handle table over TTermination objects.
#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "transport/connection_params.h"
#include "transport/tavu_transport.h"
#include "transport/termination.h"

// C linkage keeps the names unmangled so that dlsym finds them, and default visibility exports
// them even when the library is built with hidden symbols.
#define TAVU_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using tracer::transport::TTermination;

// Maps handles to terminations under one mutex. Find gives out a shared pointer, so a termination
// stays alive for the length of a call even if another thread removes its handle meanwhile.
// Handles count upwards and are not given out again after a removal.
class THandleTable {
 public:
  int32_t Add(std::shared_ptr<TTermination> termination) {
    std::lock_guard lock(mutex_);
    const int32_t handle = next_++;
    items_.emplace(handle, std::move(termination));
    return handle;
  }
  // Only looks at the next number and does not take it. It stays valid just as long as no other
  // Add can come between, which CreateTermination ensures with its own mutex.
  int32_t NextHandle() {
    std::lock_guard lock(mutex_);
    return next_;
  }
  std::shared_ptr<TTermination> Find(int32_t handle) {
    std::lock_guard lock(mutex_);
    const auto it = items_.find(handle);
    return it == items_.end() ? nullptr : it->second;
  }
  std::shared_ptr<TTermination> Remove(int32_t handle) {
    std::lock_guard lock(mutex_);
    const auto it = items_.find(handle);
    if (it == items_.end()) return nullptr;
    // The pointer is moved out so that the termination is not destroyed under the table's lock.
    // Its destructor joins the I/O thread, and a callback on that thread may be waiting for this
    // lock inside another export.
    auto termination = std::move(it->second);
    items_.erase(it);
    return termination;
  }

 private:
  std::mutex mutex_;
  std::map<int32_t, std::shared_ptr<TTermination>> items_;
  int32_t next_ = 1;  // handles are positive
};

THandleTable& Handles() {
  static THandleTable table;
  return table;
}

// Copies all or nothing. The capacity includes the closing NUL, so "abc" needs 4 bytes.
bool CopyOut(const std::string& text, char* buffer, uint32_t capacity) {
  if (buffer == nullptr || text.size() + 1 > capacity) return false;
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return true;
}

}  // namespace

// Starts the termination's I/O thread but no connection; that waits for ConnectToServer. The
// handle is written only on success.
TAVU_EXPORT int32_t CreateTermination(const char* params, TavuReceiveProc receive,
                                      TavuSentProc sent, TavuDisconnectedProc disconnected,
                                      TavuConnectedProc connected, int32_t* termination,
                                      void* user) {
  if (params == nullptr || termination == nullptr) return EINVAL;
  auto parsed = tracer::transport::ParseConnectionParams(params);
  if (!parsed) return EINVAL;
  try {
    // The handle is reserved first so that the termination knows it for its callbacks.
    static std::mutex create_mutex;
    // Reading the next handle and adding the termination must be one step. Otherwise two callers
    // could read the same number, and one termination would pass the other's handle to its
    // callbacks.
    std::lock_guard lock(create_mutex);
    const int32_t handle = Handles().NextHandle();
    auto created = std::make_shared<TTermination>(
        handle, std::move(*parsed),
        tracer::transport::TTerminationCallbacks{receive, sent, disconnected, connected, user});
    *termination = Handles().Add(std::move(created));
    return tracer::transport::kResultOk;
  } catch (const std::bad_alloc&) {
    return ENOMEM;
  } catch (const std::exception&) {
    return EAGAIN;
  }
}

TAVU_EXPORT int32_t ConnectToServer(int32_t handle) {
  const auto termination = Handles().Find(handle);
  return termination ? termination->Connect() : EBADF;
}

TAVU_EXPORT int32_t DisconnectFromServer(int32_t handle) {
  const auto termination = Handles().Find(handle);
  return termination ? termination->Disconnect() : EBADF;
}

// The handle is removed before the shutdown, so later calls with it get EBADF. When this returns
// after its own shutdown, the I/O thread has ended and no more callbacks come.
TAVU_EXPORT int32_t DestroyTermination(int32_t handle) {
  const auto termination = Handles().Find(handle);
  if (!termination) return EBADF;
  if (termination->OnIoThread()) return EDEADLK;  // a callback cannot join its own thread
  Handles().Remove(handle);
  termination->Shutdown();
  return tracer::transport::kResultOk;
}

// *size is the buffer's capacity on entry and the needed size with the NUL on return, also when
// the buffer is too small. A null buffer therefore just asks for the size: a text of 40 characters
// sets 41.
TAVU_EXPORT int32_t GetConnectionInfo(int32_t handle, char* buffer, uint32_t* size) {
  if (size == nullptr) return EINVAL;
  const auto termination = Handles().Find(handle);
  if (!termination) return EBADF;
  const std::string text = termination->Info();
  const auto needed = static_cast<uint32_t>(text.size() + 1);
  if (!CopyOut(text, buffer, *size)) {
    *size = needed;
    return tracer::transport::kResultBufferTooSmall;
  }
  *size = needed;
  return tracer::transport::kResultOk;
}

TAVU_EXPORT int32_t SetSendLoadInfoEvent(int32_t handle, int32_t param, TavuLoadInfoProc proc) {
  const auto termination = Handles().Find(handle);
  if (!termination) return EBADF;
  termination->SetLoadInfo(param, proc);
  return tracer::transport::kResultOk;
}

#ifndef TAVU_TRANSPORT_WITHOUT_BATCH_END
// Not one of the nine exports of the contract: a link finds it with dlsym when it is there.
TAVU_EXPORT int32_t SetReceiveBatchEndEvent(int32_t handle, TavuReceiveBatchEndProc proc) {
  const auto termination = Handles().Find(handle);
  if (!termination) return EBADF;
  termination->SetReceiveBatchEnd(proc);
  return tracer::transport::kResultOk;
}
#endif

TAVU_EXPORT int32_t GetDesconnectReason(int32_t handle, uint32_t* reason) {
  if (reason == nullptr) return EINVAL;
  const auto termination = Handles().Find(handle);
  if (!termination) return EBADF;
  *reason = termination->DisconnectReason();
  return tracer::transport::kResultOk;
}

#ifndef TAVU_TRANSPORT_WITHOUT_SEND
// The bytes are copied before this returns, so the caller may reuse its buffer. A result of 0
// means the frame was queued; the sent callback tells when it has been written to the socket.
TAVU_EXPORT int32_t SendToServer(int32_t handle, const void* data, int32_t size) {
  if (data == nullptr || size <= 0) return EINVAL;
  const auto termination = Handles().Find(handle);
  if (!termination) return EBADF;
  return termination->Send({static_cast<const uint8_t*>(data), static_cast<std::size_t>(size)});
}
#endif

// Name of a host: the canonical name of a host name, or the name that an address resolves back
// to. On success the name and its NUL are in the buffer and *size holds the name's length.
TAVU_EXPORT uint8_t GetDNSFistServerName(const char* host, char* buffer, uint32_t* size) {
  // On failure the result is 0 and *size keeps the capacity, so a name that does not fit looks the
  // same as one that was not found. The lookups block the calling thread.
  if (host == nullptr || buffer == nullptr || size == nullptr || *host == '\0') return 0;
  std::string name;
  in6_addr address6{};
  in_addr address4{};
  // An address is tried first as IPv4, then as IPv6, and any other text counts as a host name.
  // NI_NAMEREQD makes the reverse lookup fail when there is no name; without it the address itself
  // would come back as text.
  if (inet_pton(AF_INET, host, &address4) == 1) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr = address4;
    char text[NI_MAXHOST];
    if (getnameinfo(reinterpret_cast<sockaddr*>(&sa), sizeof sa, text, sizeof text, nullptr, 0,
                    NI_NAMEREQD) == 0) {
      name = text;
    }
  } else if (inet_pton(AF_INET6, host, &address6) == 1) {
    sockaddr_in6 sa{};
    sa.sin6_family = AF_INET6;
    sa.sin6_addr = address6;
    char text[NI_MAXHOST];
    if (getnameinfo(reinterpret_cast<sockaddr*>(&sa), sizeof sa, text, sizeof text, nullptr, 0,
                    NI_NAMEREQD) == 0) {
      name = text;
    }
  } else {
    addrinfo hints{};
    hints.ai_flags = AI_CANONNAME;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &result) == 0) {
      if (result != nullptr && result->ai_canonname != nullptr) name = result->ai_canonname;
      freeaddrinfo(result);
    }
  }
  if (name.empty() || !CopyOut(name, buffer, *size)) return 0;
  *size = static_cast<uint32_t>(name.size());
  return 1;
}
