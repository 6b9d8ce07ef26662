#include "leak_watch.hpp"

#include <libusb.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace vcam {

namespace {
std::atomic<int> g_leaks{0};
std::mutex g_text_mu;
std::string g_last;

void LIBUSB_CALL on_log(libusb_context *, enum libusb_log_level level, const char *text) {
    if (!text) return;
    // While a global callback is installed libusb prints nothing itself: pass
    // every line on, so that the user's LIBUSB_DEBUG shows what it would show
    // without the testbed.
    std::fputs(text, stderr);
    if (level > LIBUSB_LOG_LEVEL_WARNING) return;
    if (std::strstr(text, "still referenced") || std::strstr(text, "left some devices open")) ++g_leaks;
    std::lock_guard lock(g_text_mu);
    g_last = text;
}
}  // namespace

void leak_watch_start() {
    g_leaks = 0;
    {
        std::lock_guard lock(g_text_mu);
        g_last.clear();
    }
    // libusb's log level stays the user's (LIBUSB_DEBUG); the warnings this
    // counts come only at level 2 or above, which test harnesses set.
    libusb_set_log_cb(nullptr, on_log, LIBUSB_LOG_CB_GLOBAL);
}

bool leak_warnings_logged() {
    const char *level = std::getenv("LIBUSB_DEBUG");
    return level != nullptr && std::atoi(level) >= LIBUSB_LOG_LEVEL_WARNING;
}

int leak_warning_count() { return g_leaks.load(); }

std::string last_libusb_warning() {
    std::lock_guard lock(g_text_mu);
    return g_last;
}

}  // namespace vcam
