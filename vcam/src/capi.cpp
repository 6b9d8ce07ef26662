// The C interface: argument checks, locking and error reporting around the model.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <umockdev.h>
#include <unistd.h>

#include "leak_watch.hpp"
#include "privileges.hpp"
#include "testbed.hpp"
#include "vcam.h"

using namespace vcam;

namespace {

// Each thread has its own message, so a failure on one thread cannot overwrite what another is
// about to read. Successful calls leave the text alone, so it only means something right after a
// call has returned an error.
thread_local std::string t_error;
// Serialises the API calls that create or destroy testbed-wide things.
std::recursive_mutex g_api_mu;

// Stores the message for the calling thread and hands the code back, so an error path can be a
// single return statement.
int fail(int code, std::string message) {
    t_error = std::move(message);
    return code;
}

// Runs fn(testbed, device) with the model locked.
template <typename Fn>
int with_device(int dev, Fn fn) {
    // The lock order is g_api_mu first, then tb->mu; taking them the other way round could
    // deadlock against the calls here. Holding g_api_mu also keeps another API call from stopping
    // the testbed while fn runs. The two references are good for that time only, so fn must not
    // keep them.
    std::lock_guard api(g_api_mu);
    Testbed *tb = current_testbed();
    if (!tb) return fail(VCAM_ERROR_STATE, "no testbed is running");
    std::lock_guard lock(tb->mu);
    Device *d = tb->device(dev);
    if (!d) return fail(VCAM_ERROR_NOT_FOUND, "no device " + std::to_string(dev));
    return fn(*tb, *d);
}

// Adds the check for a register window on top of with_device, so fn runs under the same two locks.
// The inner lambda has a deduced return type, so fn has to return exactly int, as fail() does.
template <typename Fn>
int with_window(int dev, Fn fn) {
    return with_device(dev, [&](Testbed &tb, Device &d) {
        if (!d.window) return fail(VCAM_ERROR_NOT_FOUND, "device has no vendor register window");
        return fn(tb, d, *d.window);
    });
}

// Copies what fits and terminates it: with cap 4, "video0" becomes "vid" and the terminator. A cap
// of 0 must leave early, because there is no room even for the terminator and cap - 1 would wrap
// to a huge size.
void copy_str(char *dst, size_t cap, const std::string &s) {
    if (cap == 0) return;
    const size_t n = std::min(cap - 1, s.size());
    std::memcpy(dst, s.data(), n);
    dst[n] = '\0';
}

}  // namespace

extern "C" {

// The pointer goes into the calling thread's own string. It holds until that thread's next failing
// call replaces the text, so a caller who wants to keep the message has to copy it.
const char *vcam_last_error(void) { return t_error.c_str(); }

int vcam_testbed_start(void) {
    std::lock_guard api(g_api_mu);
    std::string err;
    const int r = testbed_start(err);
    // Negative results are errors and get their text recorded; zero and above go to the caller
    // unchanged.
    return r < 0 ? fail(r, err) : r;
}

void vcam_testbed_stop(void) {
    std::lock_guard api(g_api_mu);
    testbed_stop();
    // The next testbed keeps every entry again until told otherwise.
    vcam::set_log_limit(0);
}

int vcam_testbed_active(void) {
    std::lock_guard api(g_api_mu);
    return current_testbed() ? 1 : 0;
}

int vcam_start_thermal(void) {
    std::lock_guard api(g_api_mu);
    // This calls other API functions with the lock already held, which works because g_api_mu is
    // recursive. Keeping it for the whole function stops another thread from getting in between
    // the start and the add.
    const int r = vcam_testbed_start();
    if (r < 0) return r;
    const int id = vcam_add_device(VCAM_PROFILE_THERMAL, nullptr);
    if (id < 0) {
        // The text is copied before the teardown and set again after it, so the caller reads why
        // the add failed whatever testbed_stop does to this thread's message.
        const std::string keep = t_error;
        testbed_stop();
        return fail(id, keep);
    }
    return id;
}

int vcam_add_device(enum vcam_profile profile, const struct vcam_device_options *options) {
    std::lock_guard api(g_api_mu);
    if (!current_testbed()) return fail(VCAM_ERROR_STATE, "no testbed is running");
    // The current count is passed on as the new device's number. It stays correct until
    // add_blueprint has run because g_api_mu is held throughout.
    const int next = vcam_device_count();
    auto bp = make_blueprint(profile, options, next);
    if (!bp) return fail(VCAM_ERROR_INVALID_PARAM, "unknown profile " + std::to_string(profile));
    std::string err;
    const int r = add_blueprint(std::move(*bp), err);
    return r < 0 ? fail(r, err) : r;
}

// Returns the id of the first device added. If an add fails, its error code is returned at once
// and the devices added before it stay in the testbed.
int vcam_add_devices(enum vcam_profile profile, int count) {
    std::lock_guard api(g_api_mu);
    if (count < 1) return fail(VCAM_ERROR_INVALID_PARAM, "count must be at least 1");
    int first = -1;
    for (int i = 0; i < count; ++i) {
        const int id = vcam_add_device(profile, nullptr);
        if (id < 0) return id;
        if (first < 0) first = id;
    }
    return first;
}

int vcam_add_raw_device(const uint8_t *device_descriptor, size_t device_len, const uint8_t *config_descriptor,
                        size_t config_len, const char *const *strings, size_t n_strings, unsigned speed_mbps) {
    std::lock_guard api(g_api_mu);
    if (!current_testbed()) return fail(VCAM_ERROR_STATE, "no testbed is running");
    // 18 is the fixed size of a USB device descriptor, 9 the size of a configuration descriptor's
    // header, and 65535 the most its 16-bit total length can express. Only sizes and pointers are
    // tested here, not the descriptor contents. A null strings is accepted when n_strings is 0.
    if (!device_descriptor || device_len != 18 || !config_descriptor || config_len < 9 || config_len > 65535 ||
        (n_strings && !strings))
        return fail(VCAM_ERROR_INVALID_PARAM, "need an 18-byte device descriptor and a configuration descriptor");
    if (speed_mbps != 12 && speed_mbps != 480 && speed_mbps != 5000)
        return fail(VCAM_ERROR_INVALID_PARAM, "speed must be 12, 480 or 5000");
    Blueprint bp;
    bp.device_descriptor.assign(device_descriptor, device_descriptor + device_len);
    bp.config_descriptor.assign(config_descriptor, config_descriptor + config_len);
    // A null entry is stored as an empty optional rather than skipped, so the later strings keep
    // their positions: {"A", null, "B"} leaves "B" at position 2.
    for (size_t i = 0; i < n_strings; ++i)
        bp.strings.push_back(strings[i] ? std::optional<std::string>(strings[i]) : std::nullopt);
    bp.speed_mbps = speed_mbps;
    std::string err;
    const int r = add_blueprint(std::move(bp), err);
    return r < 0 ? fail(r, err) : r;
}

int vcam_device_count(void) {
    std::lock_guard api(g_api_mu);
    Testbed *tb = current_testbed();
    // Having no testbed counts as having no devices, not as an error, so the thread's message is
    // left alone.
    if (!tb) return 0;
    std::lock_guard lock(tb->mu);
    return static_cast<int>(tb->devices.size());
}

int vcam_get_device_info(int dev, struct vcam_device_info *out) {
    if (!out) return fail(VCAM_ERROR_INVALID_PARAM, "out is NULL");
    // The struct is written only once the device has been found; after an error it still holds
    // what the caller had in it.
    return with_device(dev, [&](Testbed &, Device &d) {
        *out = {};
        out->bus_number = d.bus;
        out->device_address = d.address;
        out->vendor_id = d.layout.vendor_id;
        out->product_id = d.layout.product_id;
        out->unplugged = d.unplugged ? 1 : 0;
        copy_str(out->devnode, sizeof out->devnode, d.devnode);
        copy_str(out->syspath, sizeof out->syspath, d.syspath);
        return int{VCAM_OK};
    });
}

int vcam_unplug(int dev) {
    std::lock_guard api(g_api_mu);
    // This may be null, as with_device makes the check. It is used further down only when r is
    // VCAM_OK, which with_device cannot return without a testbed.
    Testbed *tb = current_testbed();
    const int r = with_device(dev, [&](Testbed &, Device &d) {
        if (d.unplugged) return fail(VCAM_ERROR_STATE, "device already unplugged");
        d.unplug_locked();
        // The enum value is turned into an int because the other return gives fail()'s int, and a
        // lambda's deduced return types have to match.
        return int{VCAM_OK};
    });
    // with_device has released tb->mu by now, while g_api_mu still keeps the testbed from being
    // stopped by another API call.
    if (r == VCAM_OK) tb->flush_removals();  // udev hears of it before we return
    return r;
}

int vcam_replug(int dev, unsigned delay_ms) {
    std::lock_guard api(g_api_mu);
    Testbed *tb = current_testbed();
    const int r = with_device(dev, [&](Testbed &, Device &d) {
        // The product is taken in 64 bits: 5000 ms is 5000000000 ns, which no longer fits in 32.
        d.schedule_replug(static_cast<uint64_t>(delay_ms) * 1000000ull);
        return int{VCAM_OK};
    });
    if (r == VCAM_OK) tb->flush_removals();  // udev hears of it before we return
    return r;
}

int vcam_wait_plugged(int dev, unsigned timeout_ms) {
    std::lock_guard api(g_api_mu);  // the testbed stays while we wait
    Testbed *tb = current_testbed();
    if (!tb) return fail(VCAM_ERROR_STATE, "no testbed is running");
    // A unique_lock is needed because wait_until gives up tb->mu while it sleeps, which lets the
    // model change the device. g_api_mu is not given up, so other API calls that take it block
    // until this one returns.
    std::unique_lock lock(tb->mu);
    Device *d = tb->device(dev);
    if (!d) return fail(VCAM_ERROR_NOT_FOUND, "no device " + std::to_string(dev));
    // The deadline is fixed once, so early wake-ups do not stretch the wait. A timeout of 0 just
    // looks at the present state.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    // Settled: back on the bus, or off it with no replug coming.
    tb->cv.wait_until(lock, deadline, [&] { return !d->replug_pending || tb->stopping; });
    // The device's state decides, not the result of the wait, so waking through a timeout or a
    // stopping testbed gives an error unless the device really is back.
    if (!d->unplugged && !d->replug_pending) return VCAM_OK;
    return fail(VCAM_ERROR_STATE, d->replug_pending ? "device not back on the bus yet" : "device unplugged");
}

int vcam_set_replug_delay(int dev, unsigned delay_ms) {
    return with_device(dev, [&](Testbed &, Device &d) {
        // Only stores the delay in the device; unlike vcam_replug, this schedules nothing.
        d.replug_delay_ns = static_cast<uint64_t>(delay_ms) * 1000000ull;
        return int{VCAM_OK};
    });
}

int vcam_set_pacing(int dev, enum vcam_pacing pacing) {
    if (pacing != VCAM_PACING_REALTIME && pacing != VCAM_PACING_FAST && pacing != VCAM_PACING_MICROFRAME)
        return fail(VCAM_ERROR_INVALID_PARAM, "unknown pacing");
    return with_device(dev, [&](Testbed &tb, Device &d) {
        d.stream.pacing = pacing;
        // Wakes the threads sleeping on the condition variable, so they can look at the new pacing
        // now and not when their present wait ends.
        tb.cv.notify_all();
        return int{VCAM_OK};
    });
}

int vcam_get_stream_state(int dev, struct vcam_stream_state *out) {
    if (!out) return fail(VCAM_ERROR_INVALID_PARAM, "out is NULL");
    return with_device(dev, [&](Testbed &, Device &d) {
        *out = {};
        const Streamer &s = d.stream;
        out->streaming = s.active ? 1 : 0;
        if (!d.layout.video.streams.empty()) {
            const uint8_t ifnum = d.layout.video.streams.front().interface_number;
            // The interface number comes from the descriptors and may be large, so d.alts is
            // indexed only below 32; anything higher reports 0.
            out->alt_setting = ifnum < 32 ? d.alts[ifnum] : 0;
            // While streaming, the negotiated values come from the active interface, otherwise
            // from the first one in the layout. If there is no such side, the fields keep the
            // zeros set above.
            if (const StreamSide *side = d.uvc ? d.uvc->stream(s.active ? s.interface_number : ifnum) : nullptr) {
                out->committed = side->committed ? 1 : 0;
                out->format_index = side->commit.format_index;
                out->frame_index = side->commit.frame_index;
                out->frame_interval = side->commit.frame_interval;
                out->still_pending = side->still_triggered ? 1 : 0;
            }
        }
        out->frame_size = s.frame_bytes;
        out->payload_size = s.payload_size;
        out->frames_sent = s.frames_sent;
        out->last_sequence = s.sequence;
        out->temperature_mode = d.window && d.window->temperature_mode() ? 1 : 0;
        return int{VCAM_OK};
    });
}

int vcam_status_push(int dev, const uint8_t *packet, size_t len) {
    if (!packet || len == 0 || len > 32) return fail(VCAM_ERROR_INVALID_PARAM, "packet must be 1..32 bytes");
    return with_device(dev, [&](Testbed &, Device &d) {
        if (!d.layout.video.status_endpoint) return fail(VCAM_ERROR_NOT_FOUND, "device has no status endpoint");
        if (d.unplugged) return fail(VCAM_ERROR_STATE, "device unplugged");
        // The packet is queued first and delivery is tried afterwards, both under one lock, so
        // packets pushed by different threads cannot get mixed up on the way.
        d.status_packets.emplace_back(packet, packet + len);
        d.deliver_status();
        return int{VCAM_OK};
    });
}

int vcam_scene_set(int dev, const struct vcam_scene_params *params) {
    if (!params) return fail(VCAM_ERROR_INVALID_PARAM, "params is NULL");
    return with_device(dev, [&](Testbed &, Device &d) {
        d.scene.set_params(*params);
        return int{VCAM_OK};
    });
}

int vcam_scene_select(int dev, enum vcam_scene_kind kind) {
    if (kind != VCAM_SCENE_SPOT && kind != VCAM_SCENE_ROOM)
        return fail(VCAM_ERROR_INVALID_PARAM, "kind must be VCAM_SCENE_SPOT or VCAM_SCENE_ROOM");
    return with_device(dev, [&](Testbed &, Device &d) {
        d.scene.select(kind);
        return int{VCAM_OK};
    });
}

int vcam_scene_play(int dev, const uint16_t *frames, size_t count, uint16_t width, uint16_t height,
                    const uint64_t *times_ns) {
    if (!frames) return fail(VCAM_ERROR_INVALID_PARAM, "frames is NULL");
    const size_t per_frame = static_cast<size_t>(width) * height;
    // Dividing the limit avoids the overflow that count * per_frame could have. 2^29 samples of
    // two bytes make 1 GiB: at 256 x 192 a frame has 49152 samples, so 10922 frames pass and 10923
    // do not. The zero test on per_frame has to come first, as it is the divisor.
    if (count == 0 || per_frame == 0 || count > (size_t{1} << 29) / per_frame)
        return fail(VCAM_ERROR_INVALID_PARAM, "a recording holds 1 .. 1 GiB of frames of a non-empty size");
    // The recording is built before any lock is taken, so a long one does not hold up the model.
    // If the device then turns out not to exist, the recording is simply dropped.
    auto recording = vcam::Recording::make(std::span<const uint16_t>(frames, per_frame * count), count, width, height,
                                           times_ns ? std::span<const uint64_t>(times_ns, count)
                                                    : std::span<const uint64_t>());
    if (!recording) return fail(VCAM_ERROR_INVALID_PARAM, "capture times go back");
    return with_device(dev, [&](Testbed &, Device &d) {
        d.scene.play(std::move(recording));
        return int{VCAM_OK};
    });
}

int vcam_scene_truth(int dev, uint32_t sequence, struct vcam_frame_truth *out) {
    if (!out) return fail(VCAM_ERROR_INVALID_PARAM, "out is NULL");
    return with_device(dev, [&](Testbed &, Device &d) {
        const vcam_frame_truth *t = d.scene.recall(sequence);
        // The pointer leads into the scene's own storage, so the entry is copied out while the
        // model is still locked.
        if (!t) return fail(VCAM_ERROR_NOT_FOUND, "no such frame");
        *out = *t;
        return int{VCAM_OK};
    });
}

int vcam_scene_render(int dev, uint32_t sequence, int temperature_mode, uint8_t *buf, size_t len) {
    if (!buf) return fail(VCAM_ERROR_INVALID_PARAM, "buf is NULL");
    return with_device(dev, [&](Testbed &, Device &d) {
        const Streamer &s = d.stream;
        // The picture size is taken from the streamer, so there is nothing to render to until a
        // stream has set it.
        if (s.width == 0) return fail(VCAM_ERROR_STATE, "the device has not streamed yet");
        vcam_frame_truth t = d.scene.truth(sequence, temperature_mode != 0, s.width, s.height, s.pattern);
        d.scene.render(t, s.pattern, std::span<uint8_t>(buf, len));
        return int{VCAM_OK};
    });
}

int vcam_temperature_mode(int dev) {
    return with_window(dev, [](Testbed &, Device &, CommandProcessor &w) { return w.temperature_mode() ? 1 : 0; });
}

int vcam_command_register(int dev, uint16_t cmd_id, enum vcam_block_kind kind, vcam_command_handler handler,
                          void *user) {
    // The range test relies on the three block kinds being consecutive in the enum, with the short
    // kind lowest and the long kind highest.
    if (kind < VCAM_BLOCK_SHORT || kind > VCAM_BLOCK_LONG) return fail(VCAM_ERROR_INVALID_PARAM, "unknown block kind");
    return with_window(dev, [&](Testbed &, Device &, CommandProcessor &w) {
        // With a null handler fn stays empty, which set_handler takes as a request to remove the
        // entry. Otherwise the bare user pointer is kept and passed to each call, so it must stay
        // valid for as long as the handler is registered.
        CommandFn fn;
        if (handler)
            fn = [handler, user](const vcam_command &c, std::span<uint8_t> reply, size_t &n) {
                return handler(user, &c, reply.data(), reply.size(), &n);
            };
        w.set_handler(kind, cmd_id, std::move(fn));
        return int{VCAM_OK};
    });
}

int vcam_command_count(int dev) {
    return with_window(dev, [](Testbed &, Device &, CommandProcessor &w) { return static_cast<int>(w.log().size()); });
}

int vcam_command_get(int dev, int index, struct vcam_command *out) {
    if (!out) return fail(VCAM_ERROR_INVALID_PARAM, "out is NULL");
    return with_window(dev, [&](Testbed &, Device &, CommandProcessor &w) {
        // Index 0 is the oldest command still kept. When a log limit drops entries from the front,
        // the remaining ones move to lower indexes. The sign is tested before the cast, which
        // would turn -1 into a huge number.
        if (index < 0 || static_cast<size_t>(index) >= w.log().size())
            return fail(VCAM_ERROR_NOT_FOUND, "no command " + std::to_string(index));
        *out = w.log()[static_cast<size_t>(index)];
        return int{VCAM_OK};
    });
}

int vcam_reg_read(int dev, uint16_t reg, uint8_t *buf, size_t len) {
    if (!buf && len) return fail(VCAM_ERROR_INVALID_PARAM, "buf is NULL");
    return with_window(dev, [&](Testbed &, Device &, CommandProcessor &w) {
        // A peek reads the stored bytes directly, so it does not use up a step of a scripted
        // status sequence as a host read of the status register does.
        w.peek(reg, std::span<uint8_t>(buf, len));
        return int{VCAM_OK};
    });
}

int vcam_reg_write(int dev, uint16_t reg, const uint8_t *buf, size_t len) {
    if (!buf && len) return fail(VCAM_ERROR_INVALID_PARAM, "buf is NULL");
    return with_window(dev, [&](Testbed &, Device &, CommandProcessor &w) {
        // A poke only stores bytes: writing a command block this way runs no command.
        w.poke(reg, std::span<const uint8_t>(buf, len));
        return int{VCAM_OK};
    });
}

int vcam_data_read(int dev, uint16_t addr, uint8_t *buf, size_t len) {
    if ((!buf && len) || addr + len > 65536) return fail(VCAM_ERROR_INVALID_PARAM, "range outside the data memory");
    return with_window(dev, [&](Testbed &, Device &, CommandProcessor &w) {
        // A length of 0 may come with a null buf, and memcpy must not be given a null pointer even
        // for zero bytes.
        if (len) std::memcpy(buf, w.data_memory().data() + addr, len);
        return int{VCAM_OK};
    });
}

int vcam_data_write(int dev, uint16_t addr, const uint8_t *buf, size_t len) {
    if ((!buf && len) || addr + len > 65536) return fail(VCAM_ERROR_INVALID_PARAM, "range outside the data memory");
    return with_window(dev, [&](Testbed &, Device &, CommandProcessor &w) {
        // This is the memory that the built-in short commands 0x80 and 0x81 read and write, so
        // bytes placed here are what a host read command returns.
        if (len) std::memcpy(w.data_memory().data() + addr, buf, len);
        return int{VCAM_OK};
    });
}

int vcam_set_device_status(int dev, uint8_t status) {
    return with_window(dev, [&](Testbed &, Device &, CommandProcessor &w) {
        w.set_device_status(status);
        return int{VCAM_OK};
    });
}

int vcam_i2c_attach(int dev) {
    return with_window(dev, [&](Testbed &tb, Device &d, CommandProcessor &) {
        // The testbed holds a single id, so attaching another device replaces the one before.
        tb.i2c_device = d.id;
        return int{VCAM_OK};
    });
}

int vcam_wire_count(void) {
    std::lock_guard api(g_api_mu);
    Testbed *tb = current_testbed();
    if (!tb) return 0;
    std::lock_guard lock(tb->mu);
    return static_cast<int>(tb->wire.size());
}

int vcam_wire_get(int index, struct vcam_wire_entry *out, uint8_t *data, size_t cap) {
    if (!out || (!data && cap)) return fail(VCAM_ERROR_INVALID_PARAM, "out or data is NULL");
    std::lock_guard api(g_api_mu);
    Testbed *tb = current_testbed();
    if (!tb) return fail(VCAM_ERROR_STATE, "no testbed is running");
    std::lock_guard lock(tb->mu);
    // A negative index is turned into "not found" before the cast to an unsigned type.
    const WireRecord *r = index < 0 ? nullptr : tb->wire.at(static_cast<size_t>(index));
    if (!r) return fail(VCAM_ERROR_NOT_FOUND, "no wire entry " + std::to_string(index));
    *out = r->entry;
    // An entry without data has no buffer at all: copy nothing rather than
    // hand memcpy a null source.
    if (const size_t n = std::min(cap, r->data.size()); n > 0) std::memcpy(data, r->data.data(), n);
    // The full length is returned even if less was copied, so a result above cap tells the caller
    // that data was cut: 64 bytes with a cap of 16 copies 16 and returns 64.
    return static_cast<int>(r->data.size());
}

// Takes no lock here and needs no running testbed. 0 means no limit; a command log is cut down to
// a new limit when its next command is recorded, not at once.
void vcam_log_limit(size_t records) { vcam::set_log_limit(records); }

void vcam_wire_clear(void) {
    std::lock_guard api(g_api_mu);
    if (Testbed *tb = current_testbed()) {
        std::lock_guard lock(tb->mu);
        tb->wire.clear();
    }
}

int vcam_wire_format(char *buf, size_t cap) {
    std::lock_guard api(g_api_mu);
    Testbed *tb = current_testbed();
    if (!tb) return fail(VCAM_ERROR_STATE, "no testbed is running");
    std::string text;
    {
        // The model stays locked only while the text is built; the copy to the caller works on the
        // local string.
        std::lock_guard lock(tb->mu);
        text = tb->wire.format();
    }
    // The text is copied whole or not at all: 100 characters need a cap of at least 101 for the
    // terminator. The length is returned either way, so a call with a null buf asks for the size.
    if (buf && cap > text.size()) std::memcpy(buf, text.c_str(), text.size() + 1);
    return static_cast<int>(text.size());
}

int vcam_fault_control(int dev, int request_type, int request, int value, int index, enum vcam_control_fault fault,
                       int skip, int count) {
    // The fault values are tested as one consecutive range. For count, -1 and everything from 1 up
    // are accepted, while 0 is refused.
    if (fault < VCAM_FAULT_STALL || fault > VCAM_FAULT_REPLUG || skip < 0 || count < -1 || count == 0)
        return fail(VCAM_ERROR_INVALID_PARAM, "bad fault, skip or count");
    return with_device(dev, [&](Testbed &, Device &d) {
        // The entry is appended, so faults set earlier stay in the list beside it.
        d.faults.control.push_back({request_type, request, value, index, fault, skip, count});
        return int{VCAM_OK};
    });
}

int vcam_fault_status_sequence(int dev, const uint8_t *statuses, size_t n, int repeat_last) {
    if (!statuses || n == 0) return fail(VCAM_ERROR_INVALID_PARAM, "need at least one status");
    return with_window(dev, [&](Testbed &, Device &, CommandProcessor &w) {
        // The statuses are copied, and they stay unused until the next command is triggered, so
        // polls that still belong to an earlier command do not eat into them.
        w.set_status_script(std::vector<uint8_t>(statuses, statuses + n), repeat_last != 0);
        return int{VCAM_OK};
    });
}

int vcam_fault_stream(int dev, enum vcam_stream_fault fault, uint32_t frame, unsigned count, unsigned payload,
                      int32_t param) {
    if (fault < VCAM_FAULT_PACKET_ERROR || fault > VCAM_FAULT_SILENT || count == 0)
        return fail(VCAM_ERROR_INVALID_PARAM, "bad fault or count");
    return with_device(dev, [&](Testbed &, Device &d) {
        // The frame being sent keeps its faults; "next" means the one after it.
        const uint32_t first = frame ? frame : d.stream.sequence + 1;
        // A count past the last stamp means "from now on".
        const uint32_t last = count - 1 > UINT32_MAX - first ? UINT32_MAX : first + (count - 1);
        // Both ends of the range are included: with the stream at sequence 41, a frame of 0 and a
        // count of 3 give 42 to 44.
        d.faults.stream.push_back({fault, first, last, payload, param});
        return int{VCAM_OK};
    });
}

int vcam_fault_claim_busy(int dev, int interface_number, int on) {
    return with_device(dev, [&](Testbed &, Device &d) {
        auto &v = d.faults.claim_busy;
        // A negative number switches the flag for any interface and leaves the list of single
        // interfaces as it is. Switching one on twice lists it twice, but switching it off removes
        // every copy.
        if (interface_number < 0) d.faults.claim_busy_any = on != 0;
        else if (on) v.push_back(interface_number);
        else v.erase(std::remove(v.begin(), v.end(), interface_number), v.end());
        return int{VCAM_OK};
    });
}

int vcam_fault_open_denied(int dev, int on) {
    return with_device(dev, [&](Testbed &, Device &d) {
        if (!d.pty.set_mode(on ? 0000 : 0620)) return fail(VCAM_ERROR_SYSTEM, "cannot change the node's mode");
        // Root passes file mode checks through a capability, so clearing the mode bits alone would
        // not deny it anything. Capabilities belong to a thread, so for root the denial depends on
        // which thread makes this call.
        if (geteuid() == 0 && !set_dac_override(!on))
            return fail(VCAM_ERROR_SYSTEM, "cannot change this thread's capabilities");
        d.open_denied = on != 0;
        return int{VCAM_OK};
    });
}

namespace {
// Puts short and slow answers into the same list as vcam_fault_control, told apart by kind. param
// carries the byte limit for the one and the delay in milliseconds for the other.
int add_answer_fault(int dev, int request_type, int request, int value, int index, ControlFault::Kind kind,
                     unsigned param, int skip, int count) {
    if (skip < 0 || count < -1 || count == 0) return fail(VCAM_ERROR_INVALID_PARAM, "bad skip or count");
    return with_device(dev, [&](Testbed &, Device &d) {
        d.faults.control.push_back({request_type, request, value, index, VCAM_FAULT_STALL, skip, count, kind, param});
        return int{VCAM_OK};
    });
}
}  // namespace

int vcam_fault_control_short(int dev, int request_type, int request, int value, int index, unsigned max_bytes,
                             int skip, int count) {
    return add_answer_fault(dev, request_type, request, value, index, ControlFault::Kind::short_answer, max_bytes,
                            skip, count);
}

int vcam_fault_control_slow(int dev, int request_type, int request, int value, int index, unsigned delay_ms,
                            int skip, int count) {
    // Exactly 600000 ms is still accepted.
    if (delay_ms > 600000) return fail(VCAM_ERROR_INVALID_PARAM, "delay over ten minutes");
    return add_answer_fault(dev, request_type, request, value, index, ControlFault::Kind::slow_answer, delay_ms,
                            skip, count);
}

int vcam_fault_probe_field(int dev, enum vcam_probe_field field, uint32_t value) {
    if (field != VCAM_PROBE_FRAME_INTERVAL && field != VCAM_PROBE_MAX_VIDEO_FRAME_SIZE &&
        field != VCAM_PROBE_MAX_PAYLOAD_TRANSFER_SIZE && field != VCAM_PROBE_CLOCK_FREQUENCY)
        return fail(VCAM_ERROR_INVALID_PARAM, "unknown probe field");
    return with_device(dev, [&](Testbed &, Device &d) {
        auto &fields = d.faults.probe_fields;
        // An earlier override of the same field is removed first, so each field has at most one
        // entry and the last call wins.
        std::erase_if(fields, [&](const auto &f) { return f.first == static_cast<unsigned>(field); });
        fields.emplace_back(static_cast<unsigned>(field), value);
        return int{VCAM_OK};
    });
}

int vcam_fault_reset_on_command(int dev, uint16_t cmd_id, int skip) {
    if (skip < 0) return fail(VCAM_ERROR_INVALID_PARAM, "skip must be 0 or more");
    return with_window(dev, [&](Testbed &, Device &d, CommandProcessor &) {
        d.faults.resets.push_back({cmd_id, skip});
        return int{VCAM_OK};
    });
}

int vcam_fault_status_stall(int dev, int on) {
    return with_device(dev, [&](Testbed &, Device &d) {
        if (!d.layout.video.status_endpoint) return fail(VCAM_ERROR_NOT_FOUND, "device has no status endpoint");
        // on has three meanings: 0 clears both flags, 2 sets both, and any other value sets only
        // the halted flag.
        d.faults.status_halted = on != 0;
        d.faults.status_stall_always = on == 2;
        if (on) d.halt_status();
        return int{VCAM_OK};
    });
}

int vcam_fault_status_flood(int dev, const uint8_t *packet, size_t len, int count) {
    // A count of 0 lifts the packet checks, so the flood can be ended with a null packet and no
    // length.
    if (count < -1 || (count != 0 && (!packet || len == 0 || len > 32)))
        return fail(VCAM_ERROR_INVALID_PARAM, "packet must be 1..32 bytes, count -1 or more");
    return with_device(dev, [&](Testbed &, Device &d) {
        if (!d.layout.video.status_endpoint) return fail(VCAM_ERROR_NOT_FOUND, "device has no status endpoint");
        if (d.unplugged) return fail(VCAM_ERROR_STATE, "device unplugged");
        // With a count of 0 the range is empty, which clears the stored packet.
        d.faults.status_flood.assign(packet, packet + (count != 0 ? len : 0));
        d.faults.status_flood_count = count;
        d.deliver_status();
        return int{VCAM_OK};
    });
}

int vcam_status_urb_count(int dev) {
    return with_device(dev, [&](Testbed &, Device &d) { return static_cast<int>(d.status_urbs); });
}

int vcam_status_halt_clears(int dev) {
    return with_device(dev, [&](Testbed &, Device &d) { return static_cast<int>(d.status_halt_clears); });
}

int vcam_fault_clear(int dev) {
    return with_device(dev, [&](Testbed &, Device &d) {
        // Replacing the whole struct drops every list and flag in it at once. What is kept outside
        // it needs its own reset below: the streamer's frame faults and the window's status script
        // and refusal of unknown commands. The node mode set by vcam_fault_open_denied is not part
        // of this and stays.
        d.faults = Faults{};
        d.stream.frame_faults.clear();
        if (d.window) d.window->clear_status_script();
        if (d.window) d.window->set_refuse_unknown(false);
        return int{VCAM_OK};
    });
}

int vcam_libusb_leak_warnings(void) {
    // Without warnings logged a count of 0 would prove nothing.
    if (!leak_warnings_logged()) return VCAM_ERROR_STATE;
    return leak_warning_count();
}

int vcam_libusb_last_warning(char *buf, size_t cap) {
    const std::string s = last_libusb_warning();
    if (buf) copy_str(buf, cap, s);
    // Gives the full length even when the text was cut to cap - 1 characters, so a result of cap
    // or more means it did not fit.
    return static_cast<int>(s.size());
}

}  // extern "C"
