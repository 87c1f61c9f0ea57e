#pragma once
// The window messages waiting for the calling thread: a wait on a vendor library that reports
// through them must let them run. Nothing to do on posix.

namespace vnkm::platform {

// Dispatches what is queued for this thread now, without waiting; a quit request stays queued.
void ProcessPendingMessages();

}  // namespace vnkm::platform
