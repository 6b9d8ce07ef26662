// The streaming engine: turns the scene into UVC payloads in the host's
// isochronous or bulk URBs, one frame per negotiated interval (or back to
// back), with 12-byte headers carrying PTS and SCR.
#include <errno.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "clock.hpp"
#include "model.hpp"

namespace vcam {

namespace {

// The twelve bytes are length, info, four of PTS, four of source clock and two of frame number,
// laid out in write_header. make_payload and idle_payload both refuse a smaller room, so a header
// is never cut short.
constexpr uint8_t kHeaderLength = 12;
// Bit 0 is absent here because it is the frame ID, which is ORed in from Streamer::fid.
constexpr uint8_t kEof = 0x02, kPts = 0x04, kScr = 0x08, kStill = 0x20, kErr = 0x40, kEoh = 0x80;

// The subtype decides first, so the GUID of an MJPEG format is not looked at. For the rest the
// first four GUID bytes are compared as a FOURCC, and anything unknown falls through to Opaque.
FramePattern pattern_for(const FormatInfo &f) {
    if (f.subtype == 0x06) return FramePattern::Mjpeg;
    if (std::memcmp(f.guid.data(), "YUY2", 4) == 0) return FramePattern::ThermalYuy2;
    if (std::memcmp(f.guid.data(), "Y16 ", 4) == 0) return FramePattern::Gray16;
    return FramePattern::Opaque;
}

uint32_t device_clock(const Device &d, uint64_t ns) {
    const uint64_t hz = d.layout.video.clock_frequency ? d.layout.video.clock_frequency : 48000000ull;
    // The product needs 128 bits: at 48 MHz, ns * hz would overflow 64 bits after about 384
    // seconds. The cast keeps the low 32 bits, so the clock wraps about every 89 seconds, and
    // write_header has to compare values with that in mind.
    return static_cast<uint32_t>((static_cast<unsigned __int128>(ns) * hz) / 1000000000ull);
}

constexpr uint64_t kMicroframeNs = 125000;
// An EMPTY_PAYLOAD fault that has inserted its payload.
constexpr unsigned kUsed = 0xfffffffeu;

// The fault of this kind for payload `payload` (VCAM_PAYLOAD_LAST matches
// the frame's last payload).
const StreamFault *fault_at(const Streamer &s, vcam_stream_fault kind, unsigned payload, bool last = false) {
    // Searches the copies start_frame made for the current frame, so faults that don't cover this
    // sequence are not seen. The first match wins.
    for (const auto &f : s.frame_faults)
        if (f.fault == kind && (f.payload == payload || (last && f.payload == VCAM_PAYLOAD_LAST))) return &f;
    return nullptr;
}
// Unlike fault_at this matches the exact payload number only and returns a mutable entry. Callers
// spend the fault by changing it, which touches this frame's copy and leaves d.faults.stream as it
// was.
StreamFault *pending_fault(Streamer &s, vcam_stream_fault kind, unsigned payload) {
    for (auto &f : s.frame_faults)
        if (f.fault == kind && f.payload == payload) return &f;
    return nullptr;
}
bool frame_has(const Streamer &s, vcam_stream_fault kind) {
    return std::any_of(s.frame_faults.begin(), s.frame_faults.end(), [&](const StreamFault &f) { return f.fault == kind; });
}

// A small deterministic mixer: the same frame and payload always give the
// same choice, so a test run can be repeated exactly.
uint32_t mix(uint32_t a, uint32_t b) {
    uint32_t h = a * 0x9e3779b1u ^ (b + 0x7f4a7c15u + (a << 6) + (a >> 2));
    h ^= h >> 16;
    h *= 0x85ebca6bu;
    h ^= h >> 13;
    return h;
}
// A 32-bit xorshift step. Zero maps to zero, so fill_state must start non-zero, otherwise
// uneven_room would pick a zero-length packet every time.
uint32_t next_fill(Streamer &s) {
    s.fill_state ^= s.fill_state << 13;
    s.fill_state ^= s.fill_state >> 17;
    s.fill_state ^= s.fill_state << 5;
    return s.fill_state;
}

// The endpoint halts at this payload: what is left of the frame is never sent.
bool halts_here(Streamer &s) {
    StreamFault *f = pending_fault(s, VCAM_FAULT_ENDPOINT_STALL, s.payload_index);
    if (!f) return false;
    f->payload = kUsed;
    // From here pump_stream sends each URB of the endpoint to stall_urb until clear_halt lifts the
    // halt. The fault's parameter says how many clears are ignored first, and a negative one means
    // that none ever works.
    s.halted = true;
    s.halt_clears_ignored = f->param;
    s.halt_due_ns = 0;
    // Dropping the frame here means that streaming resumes with a new frame after the halt, and
    // frames_sent does not count this one.
    s.in_frame = false;
    return true;
}

// Zero-length packets still owed before the next payload; takes one.
bool takes_zero_length_packet(Streamer &s) {
    StreamFault *f = pending_fault(s, VCAM_FAULT_ZERO_LENGTH_PACKETS, s.payload_index);
    if (!f || f->param <= 0) return false;
    // The payload index stays put while the count runs down: a parameter of 3 at payload 5 gives
    // three empty packets, then payload 5 itself.
    --f->param;
    return true;
}

// Prepares a whole frame in s.frame, from which make_payload then cuts its pieces. The sequence
// must be advanced before the faults are chosen, and the faults before the size is final, because
// each step uses the one before.
void start_frame(Device &d, uint64_t now) {
    Streamer &s = d.stream;
    StreamSide *side = d.uvc ? d.uvc->stream(s.interface_number) : nullptr;
    // Still method 2 sends the still picture through the normal video pipe, so it takes the place
    // of one video frame. Clearing still_triggered below makes the next call go back to video.
    s.still = side && side->still_triggered && side->info->still_method == 2;
    uint16_t w = s.width, h = s.height;
    uint32_t size = s.frame_bytes;
    if (s.still) {
        const FormatInfo *fmt = side->info->format(side->still_commit.format_index);
        const uint8_t idx = side->still_commit.frame_index;
        // Frame indices count from 1. An index outside the list keeps the video size, though the
        // frame still carries the still bit.
        if (fmt && idx >= 1 && idx <= fmt->still_sizes.size()) {
            w = fmt->still_sizes[idx - 1u].width;
            h = fmt->still_sizes[idx - 1u].height;
            size = static_cast<uint32_t>(w) * h * 2;
        }
        side->still_triggered = false;
    }
    ++s.sequence;
    // The result lies between a quarter and just under half of the full size, and depends only on
    // the sequence. For 196608 bytes and sequence 1 it is 49152 + 31153 = 80305. The guard on
    // small sizes also keeps the modulus from being zero.
    if (s.pattern == FramePattern::Mjpeg && size > 64)  // compressed frames vary in size
        size = size / 4 + (s.sequence * 2654435761u) % (size / 4);
    s.frame_faults.clear();
    // The entries are copied because payload numbers and counters in them are used up while the
    // frame is sent. A fault covering several frames starts afresh in each.
    for (const auto &f : d.faults.stream)
        if (f.covers(s.sequence)) s.frame_faults.push_back(f);
    // The parameter is a signed byte count added to the size, clamped at zero. An empty frame
    // still produces one payload, a bare header with EOF. Width and height stay as they were, so
    // the scene's truth describes the undamaged geometry.
    for (const auto &f : s.frame_faults)
        if (f.fault == VCAM_FAULT_FRAME_SIZE)
            size = static_cast<uint32_t>(std::max<int64_t>(0, static_cast<int64_t>(size) + f.param));

    const bool temperature = d.window && d.window->temperature_mode();
    // The request has to reach the scene before next() is called, or the repeat of the last
    // picture would begin a frame late.
    if (d.window && d.window->take_flat_field()) d.scene.request_flat_field();
    vcam_frame_truth t = d.scene.next(s.sequence, now, temperature, w, h, s.pattern);
    d.scene.remember(t);
    // The zero fill keeps bytes of the previous frame from showing through wherever render writes
    // nothing.
    s.frame.assign(size, 0);
    d.scene.render(t, s.pattern, s.frame);

    s.offset = 0;
    s.in_frame = true;
    // The flip tells the host that a new frame has begun even when the last one ended without EOF.
    if (!frame_has(s, VCAM_FAULT_FID_CONSTANT)) s.fid ^= 1;
    s.payload_index = 0;
    s.frame_start_ns = now;
    if (s.pacing != VCAM_PACING_FAST) {
        // Frames keep to their schedule, so a late wake-up (a loaded machine)
        // costs no frames; only after a long stall does the schedule restart.
        if (s.next_due_ns + 1000000000ull < now) s.next_due_ns = now;
        // The step is added to the due time, not to now: a frame due at 100 ms but started at 103
        // ms, with a 40 ms interval, puts the next at 140 ms.
        s.next_due_ns += d.scene.frame_interval_ns(t, s.interval_ns);
    }
}

void write_header(Device &d, uint8_t *dst, uint8_t info, uint64_t now) {
    Streamer &s = d.stream;
    const uint32_t pts = device_clock(d, s.frame_start_ns);
    // The model makes the packets of a URB (and bulk payloads) at one
    // instant; on the bus each goes out later than the one before.
    uint32_t stc = device_clock(d, now);
    // The signed difference survives the 32-bit wrap: from 0xfffffff0 to 0x10 counts as 32 ticks
    // forward and is kept. Equal or earlier times become the last value plus one, so packets made
    // at one instant still get rising clocks.
    if (static_cast<int32_t>(stc - s.last_stc) <= 0) stc = s.last_stc + 1;
    s.last_stc = stc;
    // The 11-bit USB frame number, one step per millisecond: 5000 ms gives 5000 - 4096 = 904.
    const uint16_t sof = static_cast<uint16_t>((now / 1000000ull) & 0x7ff);
    const uint8_t header[kHeaderLength] = {kHeaderLength, info,
                                           static_cast<uint8_t>(pts), static_cast<uint8_t>(pts >> 8),
                                           static_cast<uint8_t>(pts >> 16), static_cast<uint8_t>(pts >> 24),
                                           static_cast<uint8_t>(stc), static_cast<uint8_t>(stc >> 8),
                                           static_cast<uint8_t>(stc >> 16), static_cast<uint8_t>(stc >> 24),
                                           static_cast<uint8_t>(sof), static_cast<uint8_t>(sof >> 8)};
    std::memcpy(dst, header, kHeaderLength);
}

// A header-only payload between frames: the last frame's FID, no EOF.
size_t idle_payload(Device &d, std::span<uint8_t> dst, uint64_t now) {
    // Too little room turns the idle payload into a zero-length packet.
    if (dst.size() < kHeaderLength) return 0;
    write_header(d, dst.data(), kEoh | kPts | kScr | d.stream.fid, now);
    return kHeaderLength;
}

// Sends the payload kept by a DUPLICATE_PAYLOAD fault again.
size_t repeat_payload(Streamer &s, std::span<uint8_t> dst) {
    s.repeat_pending = false;
    // The copy is byte for byte, old header and clocks included. If the new packet is smaller, the
    // tail is lost, as the pending flag is already cleared.
    const size_t n = std::min(dst.size(), s.repeat.size());
    if (n > 0) std::memcpy(dst.data(), s.repeat.data(), n);
    return n;
}

// Writes one payload into dst; returns its length.  *packet_status receives a
// non-zero status for an iso packet error.
size_t make_payload(Device &d, std::span<uint8_t> dst, int *packet_status, uint64_t now) {
    Streamer &s = d.stream;
    // Kept because payload_index moves on below, while the fault lookups need the number of the
    // payload being built.
    const unsigned p = s.payload_index;
    *packet_status = 0;
    // Tested ahead of the room check, so the unplug happens even in a packet too small for a
    // header. Callers look at d.unplugged straight after this call and leave the URB alone.
    if (fault_at(s, VCAM_FAULT_UNPLUG_MID_FRAME, p)) {
        d.unplug_locked();
        return 0;
    }
    // Neither the offset nor the payload index has moved yet, so the same payload is tried again
    // in the next packet.
    if (dst.size() < kHeaderLength) return 0;
    uint8_t info = kEoh | kPts | kScr | s.fid | (s.still ? kStill : 0);
    // A 3072-byte packet carries 3060 bytes of the frame. A frame of 196608 bytes thus takes 64
    // full payloads and a last one of 768.
    size_t data_len = std::min(dst.size() - kHeaderLength, s.frame.size() - s.offset);
    const bool inserted_empty = fault_at(s, VCAM_FAULT_EMPTY_PAYLOAD, p) != nullptr;
    if (inserted_empty) {
        // An extra header-only payload; the one it precedes keeps its number.
        for (auto &f : s.frame_faults)
            if (f.fault == VCAM_FAULT_EMPTY_PAYLOAD && f.payload == p) f.payload = kUsed;
        data_len = 0;
    } else {
        ++s.payload_index;
    }
    // Worked out from the undamaged length, so a shortened last payload still ends the frame.
    const bool last = !inserted_empty && s.offset + data_len == s.frame.size();
    auto fault = [&](vcam_stream_fault kind) { return inserted_empty ? nullptr : fault_at(s, kind, p, last); };
    // Without the bit the frame still ends on the device side, and the host learns of it from the
    // next frame's flipped ID.
    if (last && !frame_has(s, VCAM_FAULT_MISSING_EOF)) info |= kEof;
    if (fault(VCAM_FAULT_UVC_ERROR_BIT)) info |= kErr;
    // This fault ignores its payload number and takes its parameter as a chance per thousand: 50
    // marks about one payload in twenty. A negative parameter counts as zero and marks none.
    for (const auto &r : s.frame_faults)
        if (!inserted_empty && r.fault == VCAM_FAULT_RANDOM_ERROR_BIT &&
            mix(s.sequence, p) % 1000u < static_cast<uint32_t>(std::max(0, r.param)))
            info |= kErr;
    // Only the status changes: the data is still written and its length returned. For a bulk URB
    // pump_stream turns any such status into -EPROTO.
    if (fault(VCAM_FAULT_PACKET_ERROR)) *packet_status = -EXDEV;

    write_header(d, dst.data(), info, now);
    size_t sent = data_len;
    // Bytes are cut from the end of the payload. With 3060 bytes and a parameter of 100, 2960 are
    // sent.
    if (const StreamFault *f = fault(VCAM_FAULT_SHORT_PAYLOAD))
        sent = data_len - std::min<size_t>(data_len, static_cast<size_t>(std::max(0, f->param)));
    if (const StreamFault *f = fault(VCAM_FAULT_HEADER_LENGTH)) {
        // Must come after write_header, which fills this byte with the true length.
        dst[0] = static_cast<uint8_t>(f->param);
        if (f->param > kHeaderLength) sent = 0;  // the packet ends before the header it claims
    }
    if (sent > 0) std::memcpy(dst.data() + kHeaderLength, s.frame.data() + s.offset, sent);
    // Moves by the full length whatever was sent, so bytes dropped by the faults above leave a gap
    // in the frame and are not sent later.
    s.offset += data_len;
    if (fault(VCAM_FAULT_DUPLICATE_PAYLOAD)) {
        // Taken last, so the repeat contains the effects of the other faults on this payload.
        s.repeat.assign(dst.begin(), dst.begin() + static_cast<std::ptrdiff_t>(kHeaderLength + sent));
        s.repeat_pending = true;
    }
    if (last) {
        s.in_frame = false;
        ++s.frames_sent;
    }
    return kHeaderLength + sent;
}

// Microframe pacing: how much of a packet's room this microframe fills.
size_t uneven_room(Streamer &s, size_t room) {
    // One random value serves twice: its remainder by 100 picks the case, and its bits from 8 up
    // pick the size. The cases are 8% empty, 8% header only, 30% full and 54% in between.
    const uint32_t r = next_fill(s);
    const uint32_t pick = r % 100u;
    if (pick < 8) return 0;               // a zero-length packet
    if (pick < 16) return kHeaderLength;  // header only
    // With 13 bytes or fewer there is no smaller size that still carries data, and the modulus
    // below would be zero at 13.
    if (pick < 46 || room <= kHeaderLength + 1) return room;  // every transaction full
    // Gives at least one data byte and always less than the full room: 13 to 3071 for a room of
    // 3072.
    return kHeaderLength + 1 + (r >> 8) % (room - kHeaderLength - 1);
}

void finish_iso(Device &d, Urb u) {
    usbdevfs_urb *urb = u.urb;
    int total = 0;
    for (int i = 0; i < urb->number_of_packets; ++i) {
        // Packets from next_packet on were never filled, so they are reported as empty successes.
        // Callers that wrote those entries themselves must move next_packet past them first.
        if (i >= u.next_packet) {
            urb->iso_frame_desc[i].actual_length = 0;
            urb->iso_frame_desc[i].status = 0;
        }
        total += static_cast<int>(urb->iso_frame_desc[i].actual_length);
    }
    urb->actual_length = total;
    urb->error_count = 0;
    d.complete(u, 0);
}

}  // namespace

// Gives the stream a geometry from the first interface's probe values before anything is
// streaming. It does not activate the stream, and if a lookup fails the old values stay.
void Device::init_stream_geometry() {
    if (!uvc || layout.video.streams.empty()) return;
    const StreamingInfo &info = layout.video.streams.front();
    const StreamSide *side = uvc->stream(info.interface_number);
    const FormatInfo *fmt = side ? info.format(side->probe.format_index) : nullptr;
    const FrameInfo *fr = fmt ? fmt->frame(side->probe.frame_index) : nullptr;
    if (!fr) return;
    stream.interface_number = info.interface_number;
    stream.pattern = pattern_for(*fmt);
    stream.width = fr->width;
    stream.height = fr->height;
    stream.frame_bytes = UvcFunction::frame_size(*fmt, *fr);
}

// Works out again which interface streams and copies its negotiated values into the Streamer,
// where pump_stream and start_frame read them.
void Device::stream_settings_changed() {
    Streamer &s = stream;
    if (!uvc || unplugged) {
        s.active = false;
        return;
    }
    // The first streaming interface that is switched on carries the stream.
    const StreamingInfo *on = nullptr;
    bool bulk = false;
    uint32_t payload = 0;
    for (const auto &info : layout.video.streams) {
        const InterfaceInfo *itf = layout.interface(info.interface_number);
        // The claimed mask has 32 bits, so a higher interface number could not be shifted into it.
        if (!itf || info.interface_number >= 32) continue;
        // An isochronous interface is recognised by having more than one alternate setting, as
        // setting 0 carries no video and a higher one switches it on. An interface with a single
        // setting is taken as bulk.
        const bool iso = itf->alts.size() > 1;
        StreamSide *side = uvc->stream(info.interface_number);
        if (iso && alts[info.interface_number] > 0) {
            const AltSetting *alt = itf->alt(alts[info.interface_number]);
            // The mask 0x8f keeps the direction bit and the endpoint number and ignores the
            // reserved bits between them.
            for (const auto &ep : alt->endpoints)
                if (ep.address == info.endpoint || (ep.address & 0x8f) == (info.endpoint & 0x8f)) payload = ep.capacity();
            on = &info;
            break;
        }
        // Bulk has no alternate setting to mark the start, so a commit on a claimed interface
        // counts as switched on.
        if (!iso && side && side->committed && (claimed & (1u << info.interface_number))) {
            on = &info;
            bulk = true;
            payload = side->commit.max_payload_transfer_size;
            break;
        }
    }
    if (!on) {
        s.active = false;
        s.in_frame = false;
        return;
    }
    StreamSide *side = uvc->stream(on->interface_number);
    // An alternate setting can be chosen without a commit, in which case the probe values apply.
    const StreamCtrl &ctrl = side->committed ? side->commit : side->probe;
    const FormatInfo *fmt = on->format(ctrl.format_index);
    const FrameInfo *fr = fmt ? fmt->frame(ctrl.frame_index) : nullptr;
    if (!fmt || !fr) {
        s.active = false;
        return;
    }
    // Must be read before the next line overwrites interface_number, or a change of interface
    // would look like a stream that simply goes on.
    const bool was_active = s.active && s.interface_number == on->interface_number;
    s.interface_number = on->interface_number;
    s.endpoint = on->endpoint;
    s.bulk = bulk;
    s.payload_size = payload;
    s.pattern = pattern_for(*fmt);
    s.width = fr->width;
    s.height = fr->height;
    s.frame_bytes = UvcFunction::frame_size(*fmt, *fr);
    // Frame intervals are in units of 100 ns: 400000 gives 40 ms, or 25 frames per second. Zero
    // falls back to about 30 frames per second.
    s.interval_ns = static_cast<uint64_t>(ctrl.frame_interval ? ctrl.frame_interval : 333333) * 100ull;
    // Only a fresh start resets the schedule. When a running stream is changed, the frame in
    // progress is finished from its buffer and the new size applies from the next one. The
    // notification is needed because the engine may be waiting without a deadline.
    if (!was_active) {
        s.active = true;
        s.in_frame = false;
        s.next_due_ns = now_ns();
        owner->cv.notify_all();
    }
}

namespace {

// A halted endpoint: bulk URBs stall at once, iso URBs report a stalled
// packet for every microframe once their microframes have passed.  Returns
// the time to look again, or 0 when the URB was completed.
uint64_t stall_urb(Device &d, std::deque<Urb>::iterator it, uint64_t now) {
    Streamer &s = d.stream;
    usbdevfs_urb *urb = it->urb;
    if (s.bulk) {
        // The URB is copied first, since erasing it from the queue invalidates the iterator.
        Urb done = *it;
        d.pending.erase(it);
        done.urb->actual_length = 0;
        d.complete(done, -EPIPE);
        return 0;
    }
    // Zero means that no deadline is set. The first look fixes it, 32 unserved packets giving 4
    // ms, and later looks compare against the same time rather than pushing it back.
    if (s.halt_due_ns == 0)
        s.halt_due_ns = now + static_cast<uint64_t>(urb->number_of_packets - it->next_packet) * kMicroframeNs;
    if (now < s.halt_due_ns) return s.halt_due_ns;
    s.halt_due_ns = 0;
    for (int i = it->next_packet; i < urb->number_of_packets; ++i) {
        urb->iso_frame_desc[i].actual_length = 0;
        urb->iso_frame_desc[i].status = static_cast<unsigned>(-EPIPE);
    }
    Urb done = *it;
    // Marks every packet as filled, otherwise finish_iso would replace the stall status with zero.
    done.next_packet = urb->number_of_packets;
    d.pending.erase(it);
    finish_iso(d, done);
    return 0;
}

}  // namespace

// Serves as many queued URBs as can complete at this time and returns when to call again.
// UINT64_MAX means that only an event, such as a new URB or a settings change, can bring more
// work. run_engine calls it with the testbed mutex held.
uint64_t pump_stream(Device &d, uint64_t now) {
    Streamer &s = d.stream;
    if (!s.active || d.unplugged || d.firmware_hung) return UINT64_MAX;
    const bool microframes = s.pacing == VCAM_PACING_MICROFRAME;
    for (;;) {
        // Searched anew on each pass because completing a URB removes it from the queue. URBs are
        // served in queue order.
        auto it = std::find_if(d.pending.begin(), d.pending.end(), [&](const Urb &u) {
            return u.urb->endpoint == s.endpoint && u.urb->type != USBDEVFS_URB_TYPE_CONTROL;
        });
        if (it == d.pending.end()) return UINT64_MAX;
        Urb &u = *it;
        if (s.halted) {
            if (const uint64_t later = stall_urb(d, it, now)) return later;
            continue;
        }
        if (microframes && !s.bulk) {
            // The URB's microframes must have passed before it completes; a
            // bus clock more than one URB behind (no URB was waiting) restarts.
            const uint64_t span = static_cast<uint64_t>(u.urb->number_of_packets - u.next_packet) * kMicroframeNs;
            if (s.bus_ns + span < now) s.bus_ns = now - span;
            if (now < s.bus_ns + span) return s.bus_ns + span;
        } else if (!s.in_frame && !s.repeat_pending) {
            if (s.pacing != VCAM_PACING_FAST && now < s.next_due_ns) {
                // An untouched URB can wait for the next frame. One that is already partly filled,
                // for instance after a halt was cleared midway, is completed now.
                if (u.next_packet == 0) return s.next_due_ns;
                Urb done = u;  // the rest of this URB's microframes carry nothing
                d.pending.erase(it);
                finish_iso(d, done);
                continue;
            }
            start_frame(d, now);
        }
        if (s.bulk) {
            // A payload size of zero means no limit beyond the URB's buffer.
            size_t room = std::min<size_t>(static_cast<size_t>(std::max(0, u.urb->buffer_length)),
                                           s.payload_size ? s.payload_size : UINT32_MAX);
            auto *buf = static_cast<uint8_t *>(u.urb->buffer);
            int status = 0;
            size_t n = 0;
            // A repeat goes ahead of everything else, even the start of the next frame, so it
            // directly follows its original.
            if (s.repeat_pending) {
                n = repeat_payload(s, {buf, room});
            } else if (takes_zero_length_packet(s)) {
                n = 0;
            } else {
                if (!s.in_frame) start_frame(d, now);
                // The URB stays queued, and the next pass finds the halt and completes it through
                // stall_urb.
                if (halts_here(s)) continue;
                if (microframes) room = std::max<size_t>(kHeaderLength, uneven_room(s, room));
                n = make_payload(d, {buf, room}, &status, now);
                if (d.unplugged) return UINT64_MAX;
            }
            // u refers into the queue, so it must not be used once the entry is erased.
            Urb done = u;
            d.pending.erase(it);
            done.urb->actual_length = static_cast<int>(n);
            d.complete(done, status ? -EPROTO : 0);
            continue;
        }
        usbdevfs_urb *urb = u.urb;
        size_t offset = 0;
        // Packets lie at the sum of the requested lengths, not of the bytes received: after three
        // packets of 3072 the next starts at 9216, however short they were.
        for (int i = 0; i < u.next_packet; ++i) offset += urb->iso_frame_desc[i].length;
        for (; u.next_packet < urb->number_of_packets; offset += urb->iso_frame_desc[u.next_packet++].length) {
            auto &desc = urb->iso_frame_desc[u.next_packet];
            const size_t cap = std::min<size_t>(desc.length, s.payload_size);
            // The inner minimum stops the subtraction from wrapping when the offset lies past the
            // buffer's end. With 10000 bytes of buffer and an offset of 9216, the room is 784.
            size_t room = std::min(cap, static_cast<size_t>(urb->buffer_length) - std::min(offset, static_cast<size_t>(urb->buffer_length)));
            auto *at = static_cast<uint8_t *>(urb->buffer) + offset;
            const uint64_t t = microframes ? s.bus_ns : now;
            // Advanced before the early continues below, so a packet that carries nothing still
            // uses up its microframe.
            if (microframes) s.bus_ns += kMicroframeNs;
            desc.status = 0;
            desc.actual_length = 0;
            if (s.repeat_pending) {
                desc.actual_length = static_cast<unsigned>(repeat_payload(s, {at, room}));
                continue;
            }
            if (!s.in_frame) {
                // At real-time pace the end of a frame also ends the URB: the loop stops,
                // finish_iso empties the remaining packets, and the next frame begins in another
                // URB. At fast pace the next frame follows in the very next packet.
                if (s.pacing == VCAM_PACING_REALTIME) break;
                if (microframes && t < s.next_due_ns) {
                    desc.actual_length = static_cast<unsigned>(idle_payload(d, {at, room}, t));
                    continue;
                }
                start_frame(d, t);
            }
            if (takes_zero_length_packet(s)) continue;
            // Leaves next_packet on the stalled packet, so stall_urb marks from there on and the
            // packets before it keep their data.
            if (halts_here(s)) break;
            if (microframes) room = uneven_room(s, room);
            int status = 0;
            const size_t n = make_payload(d, {at, room}, &status, t);
            if (d.unplugged) return UINT64_MAX;
            desc.actual_length = static_cast<unsigned>(n);
            desc.status = static_cast<unsigned>(status);
        }
        if (s.halted && u.next_packet < urb->number_of_packets) continue;  // the rest stalls
        Urb done = u;
        d.pending.erase(it);
        finish_iso(d, done);
    }
}

int Device::clear_halt(unsigned endpoint) {
    // What the kernel sends for USBDEVFS_CLEAR_HALT: CLEAR_FEATURE(ENDPOINT_HALT).
    vcam_wire_entry e{};
    e.time_ns = now_ns();
    e.kind = VCAM_WIRE_CONTROL;
    e.device = id;
    const uint8_t setup[8] = {0x02, 0x01, 0x00, 0x00, static_cast<uint8_t>(endpoint), 0x00, 0x00, 0x00};
    std::memcpy(e.setup, setup, sizeof setup);
    e.result = VCAM_WIRE_OK;
    // Logged ahead of the checks below, so a clear that is ignored or not needed is recorded too.
    owner->wire.add(e, {});
    Streamer &s = stream;
    if (!s.halted || (endpoint & 0xff) != s.endpoint) return 0;
    // The caller gets 0 whether or not the halt was lifted. With a count of 2 the first two clears
    // do nothing and the third one works.
    if (s.halt_clears_ignored < 0) return 0;
    if (s.halt_clears_ignored > 0) {
        --s.halt_clears_ignored;
        return 0;
    }
    s.halted = false;
    s.halt_due_ns = 0;
    owner->cv.notify_all();
    return 0;
}

// The mutex is held for the whole loop except while waiting and during the node work below. Each
// round recomputes the wake time from scratch, so a spurious wake-up does no harm.
void Testbed::run_engine() {
    std::unique_lock lock(mu);
    while (!stopping) {
        const uint64_t now = now_ns();
        uint64_t wake = UINT64_MAX;
        for (auto &d : devices) wake = std::min(wake, pump_stream(*d, now));
        for (auto &d : devices) wake = std::min(wake, d->answer_late_controls(now));
        // A host closes an unplugged device's node in its own time (umockdev
        // does not say when): look every 20 ms while any is still open.
        if (!lingering.empty()) {
            recheck_lingering();
            wake = std::min(wake, now + 20'000'000);
        }
        if (has_retired_nodes()) wake = std::min(wake, now + 20'000'000);  // a replugged device's old nodes
        uint64_t replug = UINT64_MAX;  // a device due back on the bus
        for (auto &d : devices)
            if (d->replug_pending) replug = std::min(replug, d->replug_due_ns);
        // These calls run without the mutex, so devices and queues may have changed by the time it
        // is taken again. The round therefore starts over instead of sleeping on a stale wake
        // time.
        if (!removals.empty() || !releases.empty() || replug <= now || has_unused_retired_node()) {
            lock.unlock();
            flush_removals();
            plug_back_due(now);
            lock.lock();
            continue;
        }
        wake = std::min(wake, replug);
        if (stopping) break;
        // UINT64_MAX must not reach wait_until: as signed nanoseconds it would be a time in the
        // past, and the loop would spin. Other values are read as steady_clock times, so now_ns()
        // has to count on that clock.
        if (wake == UINT64_MAX) cv.wait(lock);
        else cv.wait_until(lock, std::chrono::steady_clock::time_point(std::chrono::nanoseconds(wake)));
    }
}

}  // namespace vcam
