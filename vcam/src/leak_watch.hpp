// Watches libusb's own warnings for leaked device references.  libusb_exit()
// warns "device %d.%d still referenced" for every libusb_device whose last
// reference was never dropped, and "application left some devices open" for
// handles never closed.  libusb logs them only at LIBUSB_DEBUG=2 or above,
// which the test harnesses set (the testbed leaves the level to the user);
// a global log callback catches them and passes every line on to stderr.
#pragma once
#include <string>

namespace vcam {
void leak_watch_start();
// True when libusb logs warnings (LIBUSB_DEBUG >= 2), so the count means something.
bool leak_warnings_logged();
int leak_warning_count();
std::string last_libusb_warning();
}  // namespace vcam
