// Keeps uevent bursts within what an in-process listener can take.
#pragma once
#include <chrono>
#include <string>

namespace vcam {

// umockdev delivers a uevent as one datagram on a local socket that its
// preload made for each udev monitor of the process, and it aborts the whole
// process when that socket's queue is full (a Unix datagram queue holds only
// net.unix.max_dgram_qlen = 10 entries by default).  A burst of plug and
// unplug events (dozens of devices added at once, many plug cycles) fills it
// whenever the listener, e.g. libusb's hotplug thread, is slower than the
// sender.  Waits until every such socket in this process under the testbed's
// root has nothing queued, or until the budget is spent.
void wait_for_uevent_listeners(const std::string &root, std::chrono::milliseconds budget);

}  // namespace vcam
