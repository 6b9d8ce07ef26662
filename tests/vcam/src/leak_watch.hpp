// Watches libusb's own warnings for leaked device references.  libusb_exit()
// warns "device %d.%d still referenced" for every libusb_device whose last
// reference was never dropped, and "application left some devices open" for
// handles never closed.  The testbed turns warnings on (LIBUSB_DEBUG=2 before
// the first libusb_init) and catches them with a global log callback.
#pragma once
#include <string>

namespace vcam {
void leak_watch_start();
int leak_warning_count();
std::string last_libusb_warning();
}  // namespace vcam
