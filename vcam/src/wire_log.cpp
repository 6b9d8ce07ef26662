/*
 * Keeps a log of wire transfers in memory and renders it as text. A record is added first and may
 * be completed later through finish(), using the index that add() returned. Indexes keep counting
 * up as old records are dropped, with base_ holding the index of the oldest one kept. One
 * process-wide limit applies to every log, and zero means unlimited.
 */
#include "wire_log.hpp"

#include <atomic>
#include <cstdio>

namespace vcam {
namespace {
std::atomic<size_t> g_log_limit{0};
}  // namespace

// Relaxed order is enough because the limit is a lone number that publishes no other data.
size_t log_limit() { return g_log_limit.load(std::memory_order_relaxed); }
void set_log_limit(size_t records) { g_log_limit.store(records, std::memory_order_relaxed); }

// Overwrites the caller's index and length. With base_ at 5 and three records kept, the new one
// gets index 8. A lowered limit takes effect here, at the next add, and may drop several records
// at once.
uint64_t WireLog::add(const vcam_wire_entry &e, std::span<const uint8_t> data) {
    WireRecord r;
    r.entry = e;
    r.entry.index = base_ + records_.size();
    r.entry.length = static_cast<uint32_t>(data.size());
    r.data.assign(data.begin(), data.end());
    records_.push_back(std::move(r));
    const uint64_t index = records_.back().entry.index;
    // Dropping the oldest keeps indexes stable: base_ counts what went.
    for (const size_t limit = log_limit(); limit != 0 && records_.size() > limit; ++base_) records_.pop_front();
    return index;
}

// A record dropped in the meantime is silently ignored. Testing against base_ first keeps the
// unsigned subtraction from wrapping.
void WireLog::finish(uint64_t index, int result, std::span<const uint8_t> data) {
    if (index < base_ || index - base_ >= records_.size()) return;
    WireRecord &r = records_[index - base_];
    r.entry.result = result;
    r.entry.length = static_cast<uint32_t>(data.size());
    r.data.assign(data.begin(), data.end());
}

// Takes a position counted from the oldest kept record, not an index. A later add() may drop the
// record behind the pointer.
const WireRecord *WireLog::at(size_t position) const {
    return position < records_.size() ? &records_[position] : nullptr;
}

namespace {
const char *result_name(int r) {
    switch (r) {
    case VCAM_WIRE_OK: return "ok";
    case VCAM_WIRE_STALL: return "stall";
    case VCAM_WIRE_TIMEOUT: return "timeout";
    case VCAM_WIRE_ERROR: return "error";
    case VCAM_WIRE_NO_DEVICE: return "nodev";
    case VCAM_WIRE_CANCELLED: return "cancelled";
    default: return "?";
    }
}
}  // namespace

// One line per record:
//   <index> <seconds.micros> dev<N> ctrl <setup 8 bytes hex> <result> [<data hex>]
//   <index> <seconds.micros> dev<N> i2c 0x<addr> <w|r> <result> [<data hex>]
std::string WireLog::format() const {
    std::string out;
    char buf[96];
    for (const auto &r : records_) {
        const auto &e = r.entry;
        // Time is split with integer arithmetic: 1234567890 ns prints as 1.234567, cutting the
        // rest.
        std::snprintf(buf, sizeof buf, "%llu %llu.%06llu dev%d ", static_cast<unsigned long long>(e.index),
                      static_cast<unsigned long long>(e.time_ns / 1000000000ull),
                      static_cast<unsigned long long>((e.time_ns / 1000ull) % 1000000ull), e.device);
        out += buf;
        if (e.kind == VCAM_WIRE_CONTROL) {
            out += "ctrl";
            for (uint8_t b : e.setup) {
                std::snprintf(buf, sizeof buf, " %02x", b);
                out += buf;
            }
        } else {
            std::snprintf(buf, sizeof buf, "i2c 0x%02x %c", e.i2c_addr, (e.i2c_flags & 1) ? 'r' : 'w');
            out += buf;
        }
        out += ' ';
        out += result_name(e.result);
        // Data follows a colon, which is left out when there are no bytes.
        if (!r.data.empty()) {
            out += " :";
            for (uint8_t b : r.data) {
                std::snprintf(buf, sizeof buf, " %02x", b);
                out += buf;
            }
        }
        out += '\n';
    }
    return out;
}

}  // namespace vcam
