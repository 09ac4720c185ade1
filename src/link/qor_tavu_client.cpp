// The server link: library loading, connect and disconnect requests, and the library callbacks.
#include "link/qor_tavu_client.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace tracer {
namespace {

constexpr uint32_t kFirstInfoBuffer = 60;
constexpr uint32_t kServerNameBuffer = 101;

// The user pointer is the `this` that SetConnected hands to CreateTermination, so the client must
// outlive its termination.
TQOR_TAVUClient& Self(void* user) {
  return *static_cast<TQOR_TAVUClient*>(user);
}

// Text of a NUL-terminated result of `length` characters in a buffer, never beyond the buffer.
std::string TextOf(const std::vector<char>& buffer, uint32_t length) {
  // The clamp comes first because the search below runs up to `length`; without a NUL in that
  // range the text is simply `length` characters long.
  length = std::min<uint32_t>(length, static_cast<uint32_t>(buffer.size()));
  const auto end = std::find(buffer.begin(), buffer.begin() + length, '\0');
  return std::string(buffer.begin(), end);
}

}  // namespace

TQOR_TAVUClient::TQOR_TAVUClient(std::string library) : library_name_(std::move(library)) {}

TQOR_TAVUClient::~TQOR_TAVUClient() {
  {
    // Cleared before the disconnect below, so a connect or disconnect callback that starts from
    // here on finds no handler to call.
    std::lock_guard lock(handlers_mutex_);
    on_disconnected_ = nullptr;
    on_connected_ = nullptr;
  }
  // With this null, DisconnectedProc skips the reason query, which would call into a library that
  // is about to be unloaded.
  get_desconnect_reason_ = nullptr;
  SetConnected(false);
  const auto& entries = library_.Entries();
  // The termination goes after the disconnect and before Unload, since the entry that destroys it
  // lives in the library.
  if (termination_ > 0 && entries.DestroyTermination) {
    entries.DestroyTermination(termination_);
    termination_ = -1;
  }
  library_.Unload();
}

void TQOR_TAVUClient::SetOnConnected(TQOR_TAVUClientConnectProc handler) {
  std::lock_guard lock(handlers_mutex_);
  on_connected_ = std::move(handler);
}

void TQOR_TAVUClient::SetOnDisconnected(TQOR_TAVUClientDisconnectedProc handler) {
  std::lock_guard lock(handlers_mutex_);
  on_disconnected_ = std::move(handler);
}

// Failure is reported through last_error_ rather than thrown. A missing library also raises the
// disconnected handler, while an incomplete one only sets the error.
void TQOR_TAVUClient::LoadLibrary() {
  switch (library_.Load(library_name_)) {
    case TTransportLibrary::TLoadResult::Loaded:
      get_desconnect_reason_ = library_.Entries().GetDesconnectReason;
      break;
    case TTransportLibrary::TLoadResult::Incomplete:
      last_error_ = kLoadError;
      break;
    case TTransportLibrary::TLoadResult::Missing: {
      last_error_ = kLoadError;
      TQOR_TAVUClientDisconnectedProc handler;
      {
        // The handler is copied out and called without the lock, so it can set a new handler
        // without blocking on this mutex.
        std::lock_guard lock(handlers_mutex_);
        handler = on_disconnected_;
      }
      if (handler) handler(*this);
      break;
    }
  }
}

// Requests a state rather than waiting for it: connected_event_ changes later, in ConnectedProc
// and DisconnectedProc. Both error fields are cleared first, even when the state already matches.
void TQOR_TAVUClient::SetConnected(bool value) {
  last_error_ = 0;
  last_connection_err_ = 0;
  const auto& entries = library_.Entries();
  if (value == Connected()) {
    // Already down: still stop a library that keeps reconnecting, so that "disconnect" holds.
    if (!value && termination_ > 0 && library_.Loaded()) entries.DisconnectFromServer(termination_);
    return;
  }
  if (value) {
    if (!library_.Loaded()) LoadLibrary();
    // A termination is created once and kept over a disconnect here, so a later connect skips this
    // step and goes on with the same one.
    if (termination_ <= 0 && library_.Loaded()) {
      last_error_ =
          entries.CreateTermination(connection_params_.c_str(), &ReceiveProc, &SentProc,
                                    &DisconnectedProc, &ConnectedProc, &termination_, this);
    }
    // This entry is optional, hence the test of the pointer. The callback is registered before
    // ConnectToServer so that the first batch already has its end reported; a null callback
    // withdraws an earlier registration.
    if (entries.SetReceiveBatchEndEvent && termination_ > 0)
      entries.SetReceiveBatchEndEvent(termination_, on_batch_end_ ? &BatchEndProc : nullptr);
    if (entries.SetSendLoadInfoEvent) {
      entries.SetSendLoadInfoEvent(termination_, load_info_param_,
                                   on_send_load_info_ ? &LoadInfoProc : nullptr);
    }
    // Skipped without a termination, so the error of a failed load or creation stays in
    // last_error_.
    if (termination_ > 0) last_error_ = entries.ConnectToServer(termination_);
  } else {
    // Load reports are withdrawn before the disconnect is requested.
    if (entries.SetSendLoadInfoEvent) entries.SetSendLoadInfoEvent(termination_, 0, nullptr);
    if (termination_ > 0 && library_.Loaded())
      last_error_ = entries.DisconnectFromServer(termination_);
  }
}

std::string TQOR_TAVUClient::ConnectionInfo() const {
  const auto get = library_.Entries().GetConnectionInfo;
  if (!get) return {};
  std::vector<char> buffer(kFirstInfoBuffer);
  uint32_t size = kFirstInfoBuffer;
  int32_t result = get(termination_, buffer.data(), &size);
  // On this result `size` is read as the room needed, NUL included, and bounded before it is
  // allocated. If 81 is reported, the second call gets 81 bytes and the text has at most 80
  // characters.
  if (result == transport::kResultBufferTooSmall) {
    if (size == 0 || size > transport::kMaxFrameSize) return {};
    buffer.assign(size, '\0');
    result = get(termination_, buffer.data(), &size);
  }
  // The size counts the terminating NUL, which is not part of the text.
  if (result != transport::kResultOk || size == 0) return {};
  // The zero test above keeps size - 1 from wrapping to a huge length.
  return TextOf(buffer, size - 1);
}

std::string TQOR_TAVUClient::ConnectedServerWS() const {
  if (!Connected()) return connection_params_;
  // Only the part after the last comma counts: "a,b:5" gives "b:5", and then the host "b". Without
  // a colon that part is returned as it is, with no name lookup.
  const auto comma = connection_params_.rfind(',');
  const std::string remote =
      comma == std::string::npos ? connection_params_ : connection_params_.substr(comma + 1);
  const auto colon = remote.find(':');
  if (colon == std::string::npos) return remote;
  const std::string host = remote.substr(0, colon);
  const auto lookup = library_.Entries().GetDNSFistServerName;
  if (!lookup) return host;
  std::vector<char> buffer(kServerNameBuffer);
  uint32_t size = kServerNameBuffer;
  // Zero is taken as a failed lookup here, and the plain host name is the fallback.
  if (lookup(host.c_str(), buffer.data(), &size) == 0) return host;
  return TextOf(buffer, size);
}

// Gives the handler a copy in a block that owns its memory, so nothing leaks if the handler
// throws. `size` must not be negative, or the cast would turn it into a huge length; the callers
// pass only positive sizes.
void TQOR_TAVUClient::RaiseData(const TQOR_TAVUClientData& handler, const void* data,
                                int32_t size) {
  const auto length = static_cast<uint32_t>(size);
  TDataBlock block = std::make_unique_for_overwrite<uint8_t[]>(length);
  std::memcpy(block.get(), data, length);
  handler(*this, block, length);
}

// The frame handler takes precedence over the data handler and gets a view of the library's memory
// instead of a copy. An empty frame skips the handler but can still end a batch.
void TQOR_TAVUClient::ReceiveProc(int32_t, const void* data, int32_t size, void* user) {
  TQOR_TAVUClient& self = Self(user);
  try {
    if (size < 0 || (size > 0 && data == nullptr)) return;
    if (self.on_frame_receive_) {
      try {
        if (size > 0)
          self.on_frame_receive_(
              self, {static_cast<const uint8_t*>(data), static_cast<std::size_t>(size)});
      } catch (...) {
        // The batch still ends below.
      }
      // A library without batch ends: every frame is a batch of its own.
      if (self.on_batch_end_ && !self.LibraryReportsBatches()) self.on_batch_end_(self);
      return;
    }
    if (self.on_data_receive_) {
      if (size > 0) self.RaiseData(self.on_data_receive_, data, size);
      return;
    }
  } catch (...) {
    // Errors of the handlers never reach the library.
  }
}

void TQOR_TAVUClient::SentProc(int32_t, const void* data, int32_t size, void* user) {
  TQOR_TAVUClient& self = Self(user);
  try {
    if (self.on_data_send_ && size > 0 && data != nullptr)
      self.RaiseData(self.on_data_send_, data, size);
  } catch (...) {
  }
}

void TQOR_TAVUClient::ConnectedProc(int32_t, void* user) {
  TQOR_TAVUClient& self = Self(user);
  // Set before the handler runs, so a thread waiting on the event may go on before the handler has
  // finished.
  self.connected_event_.Set();
  try {
    TQOR_TAVUClientConnectProc handler;
    {
      std::lock_guard lock(self.handlers_mutex_);
      handler = self.on_connected_;
    }
    if (handler) handler(self);
  } catch (...) {
  }
}

void TQOR_TAVUClient::DisconnectedProc(int32_t, void* user) {
  TQOR_TAVUClient& self = Self(user);
  // The pointer is loaded once, so the one tested is the one called even if the destructor clears
  // it meanwhile. The reason is stored before the handler runs, which can then read it.
  if (const auto get_reason = self.get_desconnect_reason_.load()) {
    uint32_t reason = 0;
    self.last_error_ = get_reason(self.termination_, &reason);
    self.last_connection_err_ = reason;
  }
  try {
    TQOR_TAVUClientDisconnectedProc handler;
    {
      std::lock_guard lock(self.handlers_mutex_);
      handler = self.on_disconnected_;
    }
    if (handler) handler(self);  // Connected still reads true here
  } catch (...) {
  }
  // Stands outside the try block, so the link is marked down even when the handler throws.
  self.connected_event_.Reset();
}

void TQOR_TAVUClient::BatchEndProc(int32_t, void* user) {
  TQOR_TAVUClient& self = Self(user);
  try {
    // Tested again because the registration reflects the handler as it was at the last connect
    // request.
    if (self.on_batch_end_) self.on_batch_end_(self);
  } catch (...) {
    // An exception must not unwind through the library's C frames.
  }
}

void TQOR_TAVUClient::LoadInfoProc(int32_t, int32_t value, uint8_t flag, void* user) {
  TQOR_TAVUClient& self = Self(user);
  try {
    if (self.on_send_load_info_) self.on_send_load_info_(self, value, flag);
  } catch (...) {
    // An exception must not unwind through the library's C frames.
  }
}

}  // namespace tracer
