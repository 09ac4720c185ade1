// The C contract of libcl_tavu_transport.so: the nine exports, their argument orders and the
// callbacks they invoke, and one optional export of this library (SetReceiveBatchEndEvent) that
// other libraries of the same contract need not have. The server link loads the library at run time
// and resolves these names; the library itself implements them. All functions use the C calling
// convention.
#pragma once

#include <cstdint>

extern "C" {

// Callbacks handed to CreateTermination. The first argument is the termination handle; `user`
// is the user data given to CreateTermination.
using TavuReceiveProc = void (*)(int32_t handle, const void* data, int32_t size, void* user);
using TavuSentProc = void (*)(int32_t handle, const void* data, int32_t size, void* user);
using TavuConnectedProc = void (*)(int32_t handle, void* user);
using TavuDisconnectedProc = void (*)(int32_t handle, void* user);
using TavuLoadInfoProc = void (*)(int32_t handle, int32_t value, uint8_t flag, void* user);

// Entry points, as resolved by name from the library.
using TavuCreateTermination = int32_t (*)(const char* params, TavuReceiveProc receive,
                                          TavuSentProc sent, TavuDisconnectedProc disconnected,
                                          TavuConnectedProc connected, int32_t* termination,
                                          void* user);
using TavuConnectToServer = int32_t (*)(int32_t handle);
using TavuDisconnectFromServer = int32_t (*)(int32_t handle);
using TavuDestroyTermination = int32_t (*)(int32_t handle);
using TavuGetConnectionInfo = int32_t (*)(int32_t handle, char* buffer, uint32_t* size);
using TavuSetSendLoadInfoEvent = int32_t (*)(int32_t handle, int32_t param, TavuLoadInfoProc proc);
using TavuGetDesconnectReason = int32_t (*)(int32_t handle, uint32_t* reason);
using TavuSendToServer = int32_t (*)(int32_t handle, const void* data, int32_t size);
using TavuGetDNSFistServerName = uint8_t (*)(const char* host, char* buffer, uint32_t* size);

// Optional: registers a callback that runs on the library's thread once the frames of one read
// from the socket have all been handed to the receive callback (at least one frame; also when the
// receive callback dropped the connection). A user can gather the frames of one read and handle
// them together. `user` is the user data given to CreateTermination; nullptr unregisters.
using TavuReceiveBatchEndProc = void (*)(int32_t handle, void* user);
using TavuSetReceiveBatchEndEvent = int32_t (*)(int32_t handle, TavuReceiveBatchEndProc proc);

}  // extern "C"

namespace tracer::transport {

// Result codes besides the system error numbers that the exports return.
inline constexpr int32_t kResultOk = 0;
inline constexpr int32_t kResultBufferTooSmall = 4;

// Largest frame on the wire; a length of 0 or above this is a protocol error.
inline constexpr uint32_t kMaxFrameSize = 1024 * 1024;

inline constexpr const char* kLibraryName = "libcl_tavu_transport.so";

}  // namespace tracer::transport
