// Testbed lifecycle and device registration with umockdev.
#include "foreign_clients.hpp"
#include "testbed.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <umockdev.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "clock.hpp"
#include "leak_watch.hpp"
#include "uevent_pacing.hpp"

namespace vcam {

namespace {

// The running testbed. One still running when the process exits (a program
// that forgot vcam_testbed_stop, or left main through an exception) is
// stopped on the way out: its streaming thread must be joined before the
// std::thread is destroyed, and the emulated /sys and /dev removed.
struct RunningTestbed {
    std::unique_ptr<Testbed> tb;
    Testbed *get() const { return tb.get(); }
    explicit operator bool() const { return tb != nullptr; }
    ~RunningTestbed() {
        if (tb) testbed_stop();
    }
} g_testbed;
// How long one announcement waits for a busy listener before it goes out anyway.
constexpr std::chrono::milliseconds kUeventBudget{2000};
struct sigaction g_old_sighup {};

bool preload_active() {
    const char *p = std::getenv("LD_PRELOAD");
    return p && std::strstr(p, "libumockdev-preload") != nullptr;
}

std::string hex4(uint16_t v) {
    char b[8];
    std::snprintf(b, sizeof b, "%04x", v);
    return b;
}

// Replaces the regular file umockdev made for the node with a symlink to the pty.
bool link_node(const std::string &root, const std::string &devnode, const std::string &target) {
    const std::string path = root + devnode;
    // umockdev creates the node only for some device types: make its directory.
    for (size_t slash = root.size() + 1; (slash = path.find('/', slash)) != std::string::npos; ++slash)
        syscall(SYS_mkdirat, AT_FDCWD, path.substr(0, slash).c_str(), 0755);
    syscall(SYS_unlinkat, AT_FDCWD, path.c_str(), 0);
    return syscall(SYS_symlinkat, target.c_str(), AT_FDCWD, path.c_str()) == 0;
}

// Lets go of the connections whose hosts have closed the node.
void drop_closed_clients(std::vector<UMockdevIoctlClient *> &clients) {
    std::erase_if(clients, [](UMockdevIoctlClient *c) {
        if (umockdev_ioctl_client_get_connected(c)) return false;
        g_object_unref(c);
        return true;
    });
}

// umockdev's thread: a host opened the device node. The connection is kept
// to learn when the host closes it again (umockdev 0.17 signals no vanished
// client, but the connection reports itself closed). Those closed since are
// let go here: a camera that stays plugged in is opened again and again by a
// long session, and each kept connection holds about a kilobyte and a half.
void on_client_connected(UMockdevIoctlBase *, UMockdevIoctlClient *client, void *user) {
    auto *d = static_cast<Device *>(user);
    {
        gchar *root = umockdev_testbed_get_root_dir(d->owner->umock);
        note_if_foreign(client, root, d->devnode.c_str());
        g_free(root);
    }
    std::lock_guard lock(d->owner->mu);
    drop_closed_clients(d->clients);
    d->clients.push_back(static_cast<UMockdevIoctlClient *>(g_object_ref(client)));
}

// A node of an earlier plug-in that no host holds open any more.
bool unused_node(const Device::RetiredNode &n) {
    return std::none_of(n.clients.begin(), n.clients.end(),
                        [](UMockdevIoctlClient *c) { return umockdev_ioctl_client_get_connected(c); });
}

}  // namespace

Testbed *current_testbed() { return g_testbed.get(); }

int testbed_start(std::string &error) {
    if (g_testbed) {
        error = "a testbed is already running";
        return VCAM_ERROR_STATE;
    }
    if (!preload_active()) {
        error = "LD_PRELOAD lacks libumockdev-preload.so.0";
        return VCAM_ERROR_NO_PRELOAD;
    }
    // umockdev sleeps after every emulated ioctl; a small timer slack keeps
    // those sleeps short for this thread and every thread started after it.
    prctl(PR_SET_TIMERSLACK, 1, 0, 0, 0);
    leak_watch_start();

    auto tb = std::make_unique<Testbed>();
    // The emulated /sys and /dev are rebuilt and removed for every testbed;
    // on tmpfs that costs well under a millisecond, on a disk file system up
    // to a hundred.  GLib takes the directory from TMPDIR (VCAM_TMPDIR wins).
    const char *old_tmp = std::getenv("TMPDIR");
    const std::string saved = old_tmp ? old_tmp : "";
    const char *dir = std::getenv("VCAM_TMPDIR");
    if (!dir && access("/dev/shm", W_OK) == 0) dir = "/dev/shm";
    if (dir) setenv("TMPDIR", dir, 1);
    tb->umock = umockdev_testbed_new();
    if (dir) {
        if (old_tmp) setenv("TMPDIR", saved.c_str(), 1);
        else unsetenv("TMPDIR");
    }
    if (!tb->umock) {
        error = "umockdev_testbed_new failed";
        return VCAM_ERROR_SYSTEM;
    }
    gchar *root = umockdev_testbed_get_root_dir(tb->umock);
    tb->root = root;
    g_free(root);

    // The Linux I2C node of the camera's command processor.
    tb->i2c_handler = umockdev_ioctl_base_new();
    g_signal_connect(tb->i2c_handler, "handle-ioctl", G_CALLBACK(on_i2c_ioctl), tb.get());
    GError *err = nullptr;
    if (!umockdev_testbed_attach_ioctl(tb->umock, "/dev/i2c-1", tb->i2c_handler, &err)) {
        error = std::string("attach /dev/i2c-1: ") + (err ? err->message : "?");
        if (err) g_error_free(err);
        g_object_unref(tb->i2c_handler);
        g_object_unref(tb->umock);
        return VCAM_ERROR_SYSTEM;
    }
    gchar *sys = umockdev_testbed_add_device(tb->umock, "i2c-dev", "i2c-1", nullptr, "name", "i2c-1\n", nullptr,
                                             "DEVNAME", "/dev/i2c-1", nullptr);
    g_free(sys);
    // umockdev makes no node for this subsystem; a regular file will do, as
    // nobody polls an I2C adapter.
    syscall(SYS_mkdirat, AT_FDCWD, (tb->root + "/dev").c_str(), 0755);
    const long fd = syscall(SYS_openat, AT_FDCWD, (tb->root + "/dev/i2c-1").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0660);
    if (fd >= 0) syscall(SYS_close, fd);

    struct sigaction ign {};
    ign.sa_handler = SIG_IGN;
    sigaction(SIGHUP, &ign, &g_old_sighup);

    Testbed *raw = tb.get();
    g_testbed.tb = std::move(tb);
    raw->engine = std::thread([raw] {
        prctl(PR_SET_TIMERSLACK, 1, 0, 0, 0);
        raw->run_engine();
    });
    return VCAM_OK;
}

void testbed_stop() {
    if (!g_testbed) return;
    Testbed &tb = *g_testbed.tb;
    {
        std::lock_guard lock(tb.mu);
        tb.stopping = true;
        for (auto &d : tb.devices) {
            if (!d->unplugged) d->unplug_locked();
            d->done.clear();  // every libusb context has been exited
            d->announced = true;  // the whole emulated system goes away
            d->pty.hang_up();
        }
        tb.removals.clear();
        tb.releases.clear();  // umockdev lets every handler go below
        tb.lingering.clear();
    }
    tb.cv.notify_all();
    if (tb.engine.joinable()) tb.engine.join();
    // Each attached node holds a listening socket that the testbed's own
    // end does not close.
    umockdev_testbed_detach_ioctl(tb.umock, "/dev/i2c-1", nullptr);
    for (auto &d : tb.devices) {
        if (d->handler) umockdev_testbed_detach_ioctl(tb.umock, d->devnode.c_str(), nullptr);
        for (const Device::RetiredNode &n : d->retired_nodes)
            umockdev_testbed_detach_ioctl(tb.umock, n.devnode.c_str(), nullptr);
    }
    g_object_unref(tb.umock);  // removes the emulated /sys and /dev
    for (auto &d : tb.devices) {
        for (UMockdevIoctlClient *c : d->clients) g_object_unref(c);
        d->clients.clear();
        if (d->handler) g_object_unref(d->handler);
        for (Device::RetiredNode &n : d->retired_nodes) {
            for (UMockdevIoctlClient *c : n.clients) g_object_unref(c);
            g_object_unref(n.handler);
        }
        d->retired_nodes.clear();
    }
    g_object_unref(tb.i2c_handler);
    g_testbed.tb.reset();
    sigaction(SIGHUP, &g_old_sighup, nullptr);
}

void Testbed::announce_removal(Device &d, unsigned plug) {
    // Returns only once the announcement is out, whichever thread makes it,
    // so that the sysfs entry the uevent describes is still there meanwhile.
    // Runs on umockdev's thread too, hence no umock_mu here.  A device that
    // is back on the bus since (another plug-in) has been announced already.
    std::lock_guard announcing(announce_mu);
    {
        std::lock_guard lock(mu);
        if (d.announced || d.plug != plug) return;
    }
    // umockdev 0.17 does not announce a removed device by itself.
    wait_for_uevent_listeners(root, kUeventBudget);
    umockdev_testbed_uevent(umock, d.syspath.c_str(), "remove");
    std::lock_guard lock(mu);
    d.announced = true;
    d.pty.hang_up();
}

void Testbed::release_when_unused(Device &d) {
    if (!d.removed || !d.handler || d.release_queued) return;
    drop_closed_clients(d.clients);
    if (!d.clients.empty()) {  // a host still holds it: look again later
        if (std::find(lingering.begin(), lingering.end(), d.id) == lingering.end()) lingering.push_back(d.id);
        cv.notify_all();
        return;
    }
    std::erase(lingering, d.id);
    d.release_queued = true;
    releases.push_back(d.id);
    cv.notify_all();
}

void Testbed::recheck_lingering() {
    const std::vector<int> ids = lingering;
    for (int id : ids)
        if (Device *d = device(id)) release_when_unused(*d);
}

void Testbed::flush_removals() {
    std::vector<std::pair<Device *, unsigned>> gone;
    {
        std::lock_guard lock(mu);
        for (int id : removals)
            if (Device *d = device(id)) gone.emplace_back(d, d->plug);
        removals.clear();
    }
    for (auto [d, plug] : gone) {
        announce_removal(*d, plug);
        std::lock_guard lock(umock_mu);
        remove_entry(*d, plug);
    }
    // A removed device that no host holds open any more gives back its
    // node's socket and handler: a long session plugs and unplugs hundreds
    // of devices, and umockdev's preload keeps a fixed-size table of them.
    std::vector<std::pair<Device *, UMockdevIoctlBase *>> unused;
    {
        std::lock_guard lock(mu);
        for (int id : releases)
            if (Device *d = device(id); d && d->clients.empty() && d->handler)
                unused.emplace_back(d, std::exchange(d->handler, nullptr));
        releases.clear();
    }
    for (auto [d, handler] : unused) {
        {
            std::lock_guard lock(umock_mu);
            umockdev_testbed_detach_ioctl(umock, d->devnode.c_str(), nullptr);
        }
        g_object_unref(handler);
    }
    // The nodes of a replugged device's earlier addresses go the same way
    // once their hosts have closed them: a camera that keeps dropping off
    // the bus would otherwise hold a socket for every address it ever had.
    std::vector<Device::RetiredNode> retired;
    {
        std::lock_guard lock(mu);
        for (auto &d : devices)
            std::erase_if(d->retired_nodes, [&](Device::RetiredNode &n) {
                if (!unused_node(n)) return false;
                retired.push_back(std::move(n));
                return true;
            });
    }
    for (Device::RetiredNode &n : retired) {
        {
            std::lock_guard lock(umock_mu);
            umockdev_testbed_detach_ioctl(umock, n.devnode.c_str(), nullptr);
        }
        for (UMockdevIoctlClient *c : n.clients) g_object_unref(c);
        g_object_unref(n.handler);
    }
}

bool Testbed::has_retired_nodes() const {
    return std::any_of(devices.begin(), devices.end(), [](const auto &d) { return !d->retired_nodes.empty(); });
}

bool Testbed::has_unused_retired_node() const {
    return std::any_of(devices.begin(), devices.end(), [](const auto &d) {
        return std::any_of(d->retired_nodes.begin(), d->retired_nodes.end(), unused_node);
    });
}

void Testbed::remove_entry(Device &d, unsigned plug) {
    std::string path;
    {
        std::lock_guard lock(mu);
        if (d.removed || d.plug != plug) return;
        path = d.syspath;
    }
    umockdev_testbed_remove_device(umock, path.c_str());
    std::lock_guard lock(mu);
    d.removed = true;
    release_when_unused(d);
}

namespace {

// Gives `d` the next bus address, a fresh pty for its node and an ioctl
// handler for that node, linked to the device's current plug-in.  Called
// with umock_mu held; returns false (error set) when umockdev refuses.
bool attach_node(Testbed &tb, Device &d, std::string &error) {
    Pty pty;
    if (!pty.open()) {
        error = std::string("cannot open a pseudo-terminal: ") + std::strerror(errno);
        return false;
    }
    auto link = std::make_unique<PlugLink>();
    UMockdevIoctlBase *handler = umockdev_ioctl_base_new();
    std::string devnode;
    {
        std::lock_guard lock(tb.mu);
        const unsigned k = tb.plugs++;
        d.bus = static_cast<uint8_t>(1 + k / 126);
        d.address = static_cast<uint8_t>(2 + k % 126);
        char node[64];
        std::snprintf(node, sizeof node, "/dev/bus/usb/%03u/%03u", d.bus, d.address);
        d.devnode = devnode = node;
        d.name = std::to_string(d.bus) + "-" + std::to_string(1 + k % 126);
        d.pty = std::move(pty);
        if (d.open_denied) d.pty.set_mode(0000);
        link->device = &d;
        link->plug = d.plug;
        g_signal_connect(handler, "handle-ioctl", G_CALLBACK(on_usb_ioctl), link.get());
        g_signal_connect(handler, "client-connected", G_CALLBACK(on_client_connected), &d);
        d.links.push_back(std::move(link));
    }
    GError *err = nullptr;
    if (!umockdev_testbed_attach_ioctl(tb.umock, devnode.c_str(), handler, &err)) {
        error = std::string("attach ") + devnode + ": " + (err ? err->message : "?");
        if (err) g_error_free(err);
        g_object_unref(handler);
        return false;
    }
    std::lock_guard lock(tb.mu);
    d.handler = handler;
    return true;
}

// The device's sysfs entry, its node and the udev "add"; the node answers
// from here on.  Called with umock_mu held.
int announce_plug(Testbed &tb, Device &d, std::string &error) {
    auto give_up = [&](std::string message) {
        error = std::move(message);
        std::lock_guard lock(tb.mu);
        d.unplug_locked();  // never announced, so nothing to remove from udev
        tb.removals.erase(std::remove(tb.removals.begin(), tb.removals.end(), d.id), tb.removals.end());
        d.announced = d.removed = true;
        d.replug_pending = false;  // a failed plug-back is not tried again
        d.pty.hang_up();
        tb.release_when_unused(d);
        tb.cv.notify_all();
        return VCAM_ERROR_SYSTEM;
    };
    const std::string busnum = std::to_string(d.bus), devnum = std::to_string(d.address);
    // Attribute files read as the kernel writes them: the value and a newline
    // (libusb warns about any attribute without one). Udev properties carry
    // the bare values.
    const std::string busnum_attr = busnum + "\n", devnum_attr = devnum + "\n";
    const std::string speed = std::to_string(d.speed_mbps) + "\n";
    const std::string cfgval = std::to_string(d.layout.configuration_value) + "\n";
    const std::string vid = hex4(d.layout.vendor_id) + "\n", pid = hex4(d.layout.product_id) + "\n";
    // The character device numbers, as the kernel gives USB devices (major
    // 189). umockdev reads this file when the device is removed; without
    // it, its preload in this process leaks a socket on every removal.
    const std::string devnums = "189:" + std::to_string((d.bus - 1) * 128 + (d.address - 1));
    const char *attrs[] = {"busnum", busnum_attr.c_str(), "devnum", devnum_attr.c_str(), "speed", speed.c_str(),
                           "bConfigurationValue", cfgval.c_str(), "idVendor", vid.c_str(), "idProduct", pid.c_str(),
                           "bNumConfigurations", "1\n", "dev", devnums.c_str(), nullptr};
    const char *props[] = {"SUBSYSTEM", "usb", "DEVTYPE", "usb_device", "DEVNAME", d.devnode.c_str(),
                           "BUSNUM", busnum.c_str(), "DEVNUM", devnum.c_str(), nullptr};
    wait_for_uevent_listeners(tb.root, kUeventBudget);  // the add announces itself
    gchar *syspath = umockdev_testbed_add_devicev(tb.umock, "usb", d.name.c_str(), nullptr,
                                                  const_cast<gchar **>(attrs), const_cast<gchar **>(props));
    if (!syspath) return give_up("umockdev_testbed_add_devicev failed");
    {
        std::lock_guard lock(tb.mu);
        d.syspath = syspath;
    }
    g_free(syspath);
    std::vector<uint8_t> sysfs_descriptors = d.device_descriptor;
    sysfs_descriptors.insert(sysfs_descriptors.end(), d.config_descriptor.begin(), d.config_descriptor.end());
    umockdev_testbed_set_attribute_binary(tb.umock, d.syspath.c_str(), "descriptors", sysfs_descriptors.data(),
                                          static_cast<gssize>(sysfs_descriptors.size()));
    if (!link_node(tb.root, d.devnode, d.pty.slave_path()))
        return give_up("cannot link " + d.devnode + " to " + d.pty.slave_path());
    // A libusb that is already running read the "add" event before the
    // descriptors existed; a second one lets it pick the device up.
    wait_for_uevent_listeners(tb.root, kUeventBudget);
    umockdev_testbed_uevent(tb.umock, d.syspath.c_str(), "add");
    return VCAM_OK;
}

}  // namespace

void Device::make_video_function() {
    driver_bound = 0;
    if (!layout.video.present) return;
    std::map<uint8_t, uint32_t> max_payload;
    for (const auto &s : layout.video.streams) {
        const InterfaceInfo *itf = layout.interface(s.interface_number);
        uint32_t best = 0;
        if (itf && itf->alts.size() > 1) {
            for (const auto &alt : itf->alts)
                for (const auto &ep : alt.endpoints) best = std::max(best, ep.capacity());
        } else {
            best = 16384;  // bulk payloads
        }
        max_payload[s.interface_number] = best;
    }
    uvc = std::make_unique<UvcFunction>(&layout.video, std::move(max_payload));
    for (const auto &s : layout.video.streams)
        if (s.interface_number < 32) driver_bound |= 1u << s.interface_number;
    if (layout.video.control_interface < 32) driver_bound |= 1u << layout.video.control_interface;
}

int add_blueprint(Blueprint bp, std::string &error) {
    Testbed *tb = g_testbed.get();
    if (!tb) {
        error = "no testbed";
        return VCAM_ERROR_STATE;
    }
    auto layout = parse_layout(bp.device_descriptor, bp.config_descriptor);
    if (!layout) {
        error = "unusable device or configuration descriptor";
        return VCAM_ERROR_INVALID_PARAM;
    }
    auto dev = std::make_unique<Device>();
    Device &d = *dev;
    d.owner = tb;
    d.device_descriptor = std::move(bp.device_descriptor);
    d.config_descriptor = std::move(bp.config_descriptor);
    d.strings = std::move(bp.strings);
    d.speed_mbps = bp.speed_mbps;
    d.layout = std::move(*layout);
    d.make_video_function();
    d.init_stream_geometry();
    if (bp.register_window) d.window = std::make_unique<CommandProcessor>();
    {
        std::lock_guard lock(tb->mu);
        d.id = static_cast<int>(tb->devices.size());
    }
    std::lock_guard ulock(tb->umock_mu);
    if (!attach_node(*tb, d, error)) return VCAM_ERROR_SYSTEM;
    // From here on umockdev may call into the device: it lives as long as
    // the testbed, plugged or not.
    {
        std::lock_guard lock(tb->mu);
        tb->devices.push_back(std::move(dev));
    }
    if (const int r = announce_plug(*tb, d, error); r < 0) return r;
    {
        std::lock_guard lock(tb->mu);
        if (d.window && tb->i2c_device < 0) tb->i2c_device = d.id;
    }
    return d.id;
}

void Testbed::plug_back(Device &d) {
    unsigned old_plug;
    {
        std::lock_guard lock(mu);
        old_plug = d.plug;
    }
    // udev hears of the old address going before it hears of the new one.
    announce_removal(d, old_plug);
    std::lock_guard ulock(umock_mu);
    remove_entry(d, old_plug);
    {
        std::lock_guard lock(mu);
        if (stopping || !d.replug_pending || d.plug != old_plug) return;
        removals.erase(std::remove(removals.begin(), removals.end(), d.id), removals.end());
        // The old address's node stays attached for the hosts that still
        // hold it open (they get NO_DEVICE from it); it goes with the testbed.
        if (d.handler) {
            d.retired_nodes.push_back({std::exchange(d.handler, nullptr), d.devnode, std::move(d.clients)});
            d.clients.clear();
        }
        d.release_queued = false;
        std::erase(releases, d.id);
        std::erase(lingering, d.id);
        d.power_up();
        ++d.plug;
    }
    std::string error;
    if (!attach_node(*this, d, error)) {
        std::lock_guard lock(mu);
        d.replug_pending = false;  // stays off the bus
        cv.notify_all();
        return;
    }
    {
        std::lock_guard lock(mu);
        d.unplugged = d.announced = d.removed = false;  // the new node answers
    }
    if (announce_plug(*this, d, error) < 0) return;  // given up: stays off the bus
    {
        std::lock_guard lock(mu);
        d.replug_pending = false;  // back on the bus: vcam_wait_plugged() returns
    }
    cv.notify_all();
}

}  // namespace vcam
