// Hosts in another process than the testbed's. The model reaches a host's
// URBs and buffers through the pointers it passes, which only mean something
// in the testbed's own process: a second process (a program the tested one
// starts, which inherits umockdev's preload) is refused instead, with one
// line on standard error.
#pragma once

#include <umockdev.h>

namespace vcam {

// Called when `client` connected to a node whose sockets lie under `root`
// (the testbed's directory): true (and the client remembered) when the
// connection comes from another process.
bool note_if_foreign(UMockdevIoctlClient *client, const char *root, const char *devnode);

// True for a client note_if_foreign() found foreign.
bool is_foreign(UMockdevIoctlClient *client);

}  // namespace vcam
