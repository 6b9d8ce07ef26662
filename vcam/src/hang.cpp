// A camera whose firmware hangs: it stays on the bus, but sends no frame and
// finishes no command until it is power-cycled (Device::power_up clears it).
#include "model.hpp"
#include "vcam.h"

using namespace vcam;

extern "C" int vcam_hang(int dev) {
    Testbed *tb = current_testbed();
    if (!tb) return VCAM_ERROR_STATE;
    std::lock_guard lock(tb->mu);
    Device *d = tb->device(dev);
    if (!d) return VCAM_ERROR_NOT_FOUND;
    if (d->unplugged) return VCAM_ERROR_STATE;
    d->firmware_hung = true;
    if (d->window) d->window->set_hung(true);
    tb->cv.notify_all();
    return VCAM_OK;
}
