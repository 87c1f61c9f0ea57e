/*
 * Supplies a message-processing call that does nothing and returns at once.
 */
#include "platform/Messages.h"

namespace vnkm::platform {

void ProcessPendingMessages() {}

}  // namespace vnkm::platform
