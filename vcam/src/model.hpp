// The model's state: the testbed and its devices.  One mutex (Testbed::mu)
// guards all of it; umockdev's ioctl thread, the streaming thread and the test
// threads all take it.  umockdev itself is never called with `mu` held, since
// umockdev's own thread may be waiting for `mu` inside an ioctl handler.
#pragma once

#include <sys/ioctl.h>
#include <linux/usbdevice_fs.h>

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "command_processor.hpp"
#include "faults.hpp"
#include "layout.hpp"
#include "pty.hpp"
#include "scene.hpp"
#include "uvc_function.hpp"
#include "vcam.h"
#include "wire_log.hpp"

typedef struct _UMockdevTestbed UMockdevTestbed;
typedef struct _UMockdevIoctlBase UMockdevIoctlBase;
typedef struct _UMockdevIoctlClient UMockdevIoctlClient;

namespace vcam {

class Testbed;
struct Device;

struct Urb {
    usbdevfs_urb *urb = nullptr;
    const void *client = nullptr;  // the umockdev connection (one per open descriptor)
    uint64_t wire_index = 0;       // control URBs held by a time-out fault
    int next_packet = 0;           // iso URBs being filled
    uint64_t answer_due_ns = 0;    // control URBs answered late (0 = not late)
    unsigned plug = 0;             // the plug-in of the device the URB was submitted to
};

// What umockdev's ioctl handler of one device node knows: the device and
// which of its plug-ins the node belongs to.  A node of an earlier plug-in
// (the device came back on a new address since) answers like an unplugged
// device, so a handle that was open before the replug never reaches the
// device again.
struct PlugLink {
    Device *device = nullptr;
    unsigned plug = 0;
};

// The video payload generator of one device.
struct Streamer {
    bool active = false;
    uint8_t interface_number = 0;
    uint8_t endpoint = 0;
    bool bulk = false;
    uint32_t payload_size = 0;
    vcam_pacing pacing = VCAM_PACING_REALTIME;

    FramePattern pattern = FramePattern::ThermalYuy2;
    uint16_t width = 0, height = 0;
    uint32_t frame_bytes = 0;
    uint64_t interval_ns = 40000000;

    std::vector<uint8_t> frame;
    size_t offset = 0;
    bool in_frame = false;
    bool still = false;
    uint32_t sequence = 0;  // last frame stamp handed out (per device, never reset)
    uint8_t fid = 0;
    uint32_t payload_index = 0;
    uint64_t next_due_ns = 0;
    uint64_t frame_start_ns = 0;
    uint64_t frames_sent = 0;
    // Source clock of the last payload header: a real device samples its
    // clock for every payload it puts on the bus, so no two payloads carry
    // the same reference, even where the model makes several at one instant.
    uint32_t last_stc = 0;
    std::vector<StreamFault> frame_faults;  // faults of the frame being sent

    // Misbehaviour: a payload to send again in the next packet, a halted
    // endpoint (and how many of the host's clears it ignores, -1 = all), the
    // bus clock of microframe pacing and its pseudo-random fill.
    std::vector<uint8_t> repeat;
    bool repeat_pending = false;
    bool halted = false;
    int halt_clears_ignored = 0;
    uint64_t halt_due_ns = 0;  // iso: when the halted URB's microframes have passed
    uint64_t bus_ns = 0;       // start of the next packet's microframe (0 = not running)
    uint32_t fill_state = 0x9e3779b9u;
};

struct Device {
    Testbed *owner = nullptr;
    int id = 0;
    std::vector<uint8_t> device_descriptor;
    std::vector<uint8_t> config_descriptor;
    std::vector<std::optional<std::string>> strings;
    unsigned speed_mbps = 480;
    Layout layout;
    std::unique_ptr<UvcFunction> uvc;
    std::unique_ptr<CommandProcessor> window;
    Scene scene;

    uint8_t bus = 1, address = 2;
    std::string devnode, syspath, name;
    Pty pty;
    UMockdevIoctlBase *handler = nullptr;
    // Plug-ins since the device was added (0 = the first); every replug
    // brings the device back on a new address with a new node and link.
    unsigned plug = 0;
    std::vector<std::unique_ptr<PlugLink>> links;
    // Nodes of earlier plug-ins, kept for the hosts that still hold them.
    struct RetiredNode {
        UMockdevIoctlBase *handler;
        std::string devnode;
        std::vector<UMockdevIoctlClient *> clients;
    };
    std::vector<RetiredNode> retired_nodes;
    bool replug_pending = false;
    uint64_t replug_due_ns = 0;
    uint64_t replug_delay_ns = 100000000;  // off the bus when it drops by itself

    bool unplugged = false;
    bool announced = false;  // udev has been sent "remove" and the pty hung up
    bool removed = false;    // the emulated sysfs entry is gone
    std::vector<UMockdevIoctlClient *> clients;  // host connections to the node (referenced)
    bool release_queued = false;  // removed and unused: the node's handler is to be let go
    bool open_denied = false;
    // The firmware hung (vcam_hang): the stream sends nothing, commands stay
    // busy; the USB side still answers. Only a power cycle (replug) ends it.
    bool firmware_hung = false;
    std::array<uint8_t, 32> alts{};
    uint32_t claimed = 0;
    uint32_t driver_bound = 0;  // interfaces held by the (emulated) kernel driver
    std::deque<Urb> pending;
    std::deque<Urb> done;
    std::deque<std::vector<uint8_t>> status_packets;
    Streamer stream;
    Faults faults;
    uint64_t status_urbs = 0;  // URBs submitted on the status endpoint
    uint64_t status_halt_clears = 0;  // USBDEVFS_CLEAR_HALT of the status endpoint

    // --- all below are called with owner->mu held ---
    void complete(Urb u, int status);
    void update_ready();
    void unplug_locked();  // the device stops answering; see Testbed::announce_removal
    void deliver_status();
    void halt_status();  // ends the status URBs in flight with a stall
    // Answers the control URBs whose late answer is due; returns when the
    // next one is due (UINT64_MAX: none waiting).
    uint64_t answer_late_controls(uint64_t now);
    void stream_settings_changed();
    void init_stream_geometry();  // the default format's, until a stream starts
    int clear_halt(unsigned endpoint);  // USBDEVFS_CLEAR_HALT
    // Drops off the bus now and comes back on a new address after `delay_ns`.
    void schedule_replug(uint64_t delay_ns);
    // The USB request that made command(s) run is answered; a scripted reset
    // on one of them (commands logged from `ran_before` on) follows now.
    void reset_if_scripted(size_t ran_before);
    // The state of a device that has just been powered up again.
    void power_up();
    // The video function as the descriptors define it, with the kernel
    // driver bound to the video interfaces (plug-in).
    void make_video_function();
};

class Testbed {
public:
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::unique_ptr<Device>> devices;
    WireLog wire;
    UMockdevTestbed *umock = nullptr;
    std::string root;
    UMockdevIoctlBase *i2c_handler = nullptr;
    int i2c_device = -1;
    bool stopping = false;
    std::thread engine;
    std::vector<int> removals;  // devices unplugged by a fault, awaiting udev removal
    std::vector<int> releases;  // devices removed whose last host descriptor is closed
    std::vector<int> lingering; // devices removed that a host still holds open
    std::mutex umock_mu;        // serialises our calls into umockdev
    std::mutex announce_mu;     // held while a removal is announced; never with umock_mu
    unsigned plugs = 0;         // plug-ins so far: each takes the next bus address

    Device *device(int id) {
        return id >= 0 && static_cast<size_t>(id) < devices.size() ? devices[static_cast<size_t>(id)].get() : nullptr;
    }
    void run_engine();
    // Unplug, seen from outside: udev hears "remove" first, then the pty
    // hangs up, so no host can see the unplug before udev can be told.
    // Called without `mu`.
    void announce_removal(Device &d, unsigned plug);
    void flush_removals();  // called without `mu`: announces and deletes
    // Called with `mu`: queues the device's node for release once it is
    // removed and no host holds it open any more.
    void release_when_unused(Device &d);
    void recheck_lingering();  // with `mu`: hosts may have closed the nodes since
    // With `mu`: whether some device has nodes of earlier plug-ins left, and
    // whether any of them is held by no host any more (flush_removals()
    // gives those back).
    bool has_retired_nodes() const;
    bool has_unused_retired_node() const;
    // Deletes the sysfs entry of plug-in `plug` of `d` unless done; umock_mu held.
    void remove_entry(Device &d, unsigned plug);
    // Brings an unplugged device back on a new address.  Called without `mu`.
    void plug_back(Device &d);
    // Plugs back every device whose replug is due; returns the time of the
    // next one (UINT64_MAX: none).  Called without `mu`.
    uint64_t plug_back_due(uint64_t now);
};

// The running testbed, or nullptr.
Testbed *current_testbed();

// Handlers connected to umockdev's "handle-ioctl" signal.
int on_usb_ioctl(UMockdevIoctlBase *base, UMockdevIoctlClient *client, void *device);
int on_i2c_ioctl(UMockdevIoctlBase *base, UMockdevIoctlClient *client, void *testbed);

// Control requests (standard, class, vendor) of one device; returns the IN
// data or nullopt to stall.
std::optional<std::vector<uint8_t>> handle_control(Device &d, const Setup &s, std::span<const uint8_t> out);

// Fills pending stream URBs; returns the time the device next needs attention
// (UINT64_MAX when it waits for the host).
uint64_t pump_stream(Device &d, uint64_t now);

}  // namespace vcam
