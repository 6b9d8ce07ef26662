/*
 * Counts libusb's leak warnings and keeps the latest warning or error text, through a global log
 * callback that feeds an atomic counter and a mutex-guarded string, both cleared by
 * leak_watch_start() before it installs the callback.
 */
#include "leak_watch.hpp"

#include <libusb.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace vcam {

namespace {
std::atomic<int> g_leaks{0};
std::mutex g_text_mu;
std::string g_last;

void LIBUSB_CALL on_log(libusb_context *, enum libusb_log_level level, const char *text) {
    // Larger level numbers are less severe, so this drops info and debug text.
    if (level > LIBUSB_LOG_LEVEL_WARNING || !text) return;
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
    // Only warnings and errors; an explicit LIBUSB_DEBUG from the user wins.
    setenv("LIBUSB_DEBUG", "2", 0);
    libusb_set_log_cb(nullptr, on_log, LIBUSB_LOG_CB_GLOBAL);
}

int leak_warning_count() { return g_leaks.load(); }

std::string last_libusb_warning() {
    std::lock_guard lock(g_text_mu);
    return g_last;
}

}  // namespace vcam
