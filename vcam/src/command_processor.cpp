/*
 * Turns a host's register writes into commands and keeps the answers ready for its reads.
 * host_write stores the bytes and, if the write asks for execution, trigger decodes the stored
 * block as a short, standard or long command. run then calls the matching handler, puts the reply
 * into the registers, sets the status and logs the command; host_read fetches status and reply. A
 * command with separate data needs its block written first, because the data write is decoded from
 * the block still in the registers. Nothing here takes a lock, so callers have to serialise
 * access.
 */
#include "command_processor.hpp"

#include <algorithm>
#include <cstring>

#include "clock.hpp"
#include "wire_log.hpp"

namespace vcam {

namespace {
uint16_t be16(const uint8_t *p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
uint32_t be32(const uint8_t *p) {
    // Each byte is widened before the shift, since a top byte of 0x80 or more shifted as an int
    // would reach the sign bit.
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}
uint16_t le16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
}  // namespace

CommandProcessor::CommandProcessor() { install_builtins(); }

// The handlers capture this, so they stay bound to the object they were installed for; a copied or
// moved processor would need its own.
void CommandProcessor::install_builtins() {
    // y16_preview_start: the video switches to raw temperatures.
    set_handler(VCAM_BLOCK_STANDARD, 0x010a, [this](const vcam_command &, std::span<uint8_t>, size_t &) {
        temperature_mode_ = true;
        return uint8_t{0};
    });
    set_handler(VCAM_BLOCK_STANDARD, 0x020a, [this](const vcam_command &, std::span<uint8_t>, size_t &) {
        temperature_mode_ = false;
        return uint8_t{0};
    });
    // The shutter commands close the shutter for a flat-field correction:
    // the picture freezes for a moment (the stream engine takes the request).
    for (const uint16_t id : {uint16_t{0x420c}, uint16_t{0xc10d}})
        set_handler(VCAM_BLOCK_STANDARD, id, [this](const vcam_command &, std::span<uint8_t>, size_t &) {
            flat_field_ = true;
            return uint8_t{0};
        });
    // Short commands move bytes of the data memory (xdata).
    set_handler(VCAM_BLOCK_SHORT, 0x80, [this](const vcam_command &c, std::span<uint8_t> reply, size_t &n) {
        n = std::min<size_t>(reply.size(), c.data_len);
        // Addresses wrap at 64 KiB: three bytes from 0xfffe come from 0xfffe, 0xffff and 0x0000.
        for (size_t i = 0; i < n; ++i) reply[i] = data_[(c.addr + i) & 0xffff];
        return uint8_t{0};
    });
    set_handler(VCAM_BLOCK_SHORT, 0x81, [this](const vcam_command &c, std::span<uint8_t>, size_t &) {
        for (size_t i = 0; i < c.payload_len; ++i) data_[(c.addr + i) & 0xffff] = c.payload[i];
        return uint8_t{0};
    });
}

void CommandProcessor::set_handler(vcam_block_kind kind, uint16_t cmd_id, CommandFn fn) {
    const auto key = std::make_pair(static_cast<int>(kind), cmd_id);
    // An empty function removes the entry. Removing a replaced built-in does not bring the
    // built-in back; the command is then an unknown one.
    if (fn) handlers_[key] = std::move(fn);
    else handlers_.erase(key);
}

void CommandProcessor::set_status_script(std::vector<uint8_t> statuses, bool repeat_last) {
    script_ = std::move(statuses);
    script_pos_ = 0;
    script_repeat_ = repeat_last;
    // An armed script is held back by next_status until trigger disarms it.
    script_armed_ = !script_.empty();
}

// Clears the state of a command in progress as well as the status and the script. Handlers, log,
// registers and data memory are kept.
void CommandProcessor::power_up() {
    hung_ = false;
    status_ = 0;
    script_.clear();
    script_pos_ = 0;
    script_repeat_ = false;
    script_armed_ = false;
    block_bytes_ = 0;
    window_bytes_ = 0;
    short_write_armed_ = false;
    last_short_block_ = {};
    short_read_offset_ = 0;
    temperature_mode_ = false;
}

void CommandProcessor::peek(uint16_t reg, std::span<uint8_t> out) const {
    // This covers all 64 KiB, while host accesses drop bit 15 and so reach only the lower half.
    for (size_t i = 0; i < out.size(); ++i) out[i] = regs_[(reg + i) & 0xffff];
}

void CommandProcessor::poke(uint16_t reg, std::span<const uint8_t> data) {
    for (size_t i = 0; i < data.size(); ++i) regs_[(reg + i) & 0xffff] = data[i];
}

bool CommandProcessor::host_write(uint16_t reg, std::span<const uint8_t> data) {
    const uint16_t base = reg & 0x7fff;
    const bool wait = (reg & kNoWait) == 0;
    if (base == kBlock) {  // a new sequence starts with its block
        block_bytes_ = data.size();
        window_bytes_ = 0;
        // Bytes beyond the first 8 of a block write already lie in the data window. An 8-byte
        // block followed by 40 bytes at kStandardData counts 40; is_long compares this sum with
        // the block's length field.
        if (data.size() > 8) window_bytes_ = data.size() - 8;
    } else if (base >= kStandardData) {
        window_bytes_ += data.size();
    }
    // The bytes have to be stored before trigger runs, as it decodes from the registers and not
    // from data.
    for (size_t i = 0; i < data.size(); ++i) regs_[(base + i) & 0x7fff] = data[i];
    if (wait && base >= kBlock && base < kBlock + 0x200) return trigger(base, data.size());
    return true;
}

void CommandProcessor::host_read(uint16_t reg, std::span<uint8_t> out) {
    const uint16_t base = reg & 0x7fff;
    // Only a read that starts at this register gets the live status and moves a script on.
    if (base == kStatusRegister && !out.empty()) {
        out[0] = next_status();
        for (size_t i = 1; i < out.size(); ++i) out[i] = regs_[(base + i) & 0x7fff];
        return;
    }
    if (base == kDeviceStatusRegister && !out.empty()) {
        out[0] = device_status_;
        for (size_t i = 1; i < out.size(); ++i) out[i] = regs_[(base + i) & 0x7fff];
        return;
    }
    for (size_t i = 0; i < out.size(); ++i) out[i] = regs_[(base + i) & 0x7fff];
}

uint8_t CommandProcessor::next_status() {
    if (hung_) return 0x01;  // busy, for ever
    // A script of 1, 1, 0 answers three polls in that order. After that its last value repeats if
    // asked for, otherwise the script is dropped and the real status shows.
    if (!script_armed_ && !script_.empty()) {
        if (script_pos_ < script_.size()) return script_[script_pos_++];
        if (script_repeat_) return script_.back();
        script_.clear();
    }
    return status_;
}

// Long commands are told apart from standard ones by their handler; without
// one, a standard block announces its data (sub-command bit 7) and the
// data_len field then matches what was written to the window.
bool CommandProcessor::is_long(uint16_t cmd_id, size_t window_bytes) const {
    // A long handler wins if the id is registered as both kinds.
    if (handlers_.count({VCAM_BLOCK_LONG, cmd_id})) return true;
    if (handlers_.count({VCAM_BLOCK_STANDARD, cmd_id})) return false;
    const uint8_t sub = static_cast<uint8_t>(cmd_id >> 8);
    const uint16_t std_len = be16(&regs_[kBlock + 6]);
    return !((sub & 0x80) && std_len == window_bytes);
}

bool CommandProcessor::trigger(uint16_t reg, size_t len) {
    script_armed_ = false;  // a scripted status sequence starts with this command
    const uint8_t *block = &regs_[kBlock];
    vcam_command c{};
    c.time_ns = now_ns();

    // The length of 4 separates a short block from a longer one whose first byte happens to be
    // 0x80 or 0x81.
    if (reg == kBlock && len == 4 && (block[0] == 0x80 || block[0] == 0x81)) {
        c.kind = VCAM_BLOCK_SHORT;
        c.cmd_id = block[0];
        std::memcpy(c.block, block, 4);
        c.data_len = block[1];
        c.addr = be16(block + 2);
        // Nothing is run or logged yet; that happens when the data write triggers.
        if (block[0] == 0x81 && c.data_len > 0) {  // the data follows in the short window
            short_write_armed_ = true;
            status_ = 0;
            return true;
        }
        // A repeated read block continues where the previous piece ended.
        const bool repeat = std::memcmp(last_short_block_.data(), block, 4) == 0;
        // A read of 150 bytes arrives as the same block three times: offsets 0, 63 and 126 give
        // 63, 63 and 24 bytes. A fourth time would reach 189, past the end, and starts again at 0.
        short_read_offset_ = repeat ? short_read_offset_ + 63 : 0;
        if (short_read_offset_ >= c.data_len) short_read_offset_ = 0;
        std::memcpy(last_short_block_.data(), block, 4);
        c.addr += short_read_offset_;
        c.data_len -= short_read_offset_;
        c.is_read = 1;
        return run(c, kShortData, std::min<size_t>(63, c.data_len));
    }
    // Any other command ends a series of repeated reads, so the same block later starts from
    // offset 0.
    last_short_block_ = {};
    if (reg >= kShortData && reg < kStandardData && short_write_armed_) {
        short_write_armed_ = false;
        c.kind = VCAM_BLOCK_SHORT;
        c.cmd_id = block[0];
        std::memcpy(c.block, block, 4);
        c.data_len = block[1];
        c.addr = be16(block + 2);
        c.payload_len = std::min<uint32_t>(c.data_len, sizeof c.payload);
        std::memcpy(c.payload, &regs_[kShortData], c.payload_len);
        return run(c, 0, 0);
    }
    short_write_armed_ = false;
    // The id is little-endian, while addresses and lengths are big-endian: bytes 0a 01 give
    // 0x010a, so block[1] is the id's high byte.
    const uint16_t id = le16(block);
    c.cmd_id = id;
    if (reg == kBlock) {  // standard command without data, or a standard read
        c.kind = VCAM_BLOCK_STANDARD;
        std::memcpy(c.block, block, 8);
        c.addr = be32(block + 2);
        c.data_len = be16(block + 6);
        const uint8_t sub = block[1];
        // A read has bit 7 set and bit 6 clear: 0x81 is one, 0xc1 is not.
        c.is_read = (sub & 0xc0) == 0x80 && c.data_len > 0;
        return run(c, kStandardData, c.is_read ? std::min<uint32_t>(c.data_len, 256) : 0);
    }
    if (is_long(id, window_bytes_)) {
        c.kind = VCAM_BLOCK_LONG;
        std::memcpy(c.block, block, 16);
        c.addr = be32(block + 4);
        c.data_len = be32(block + 12);
        if (reg >= kLongData) {
            c.payload_len = std::min<uint32_t>(c.data_len, sizeof c.payload);
            std::memcpy(c.payload, &regs_[kLongData], c.payload_len);
            return run(c, 0, 0);
        } else {
            const uint8_t sub = block[1];
            c.is_read = (sub & 0xc0) == 0x80;
            // A long read without a length gives 248 bytes, and a longer one is cut to that: 1000
            // also gives 248.
            return run(c, kLongData, c.is_read ? std::min<uint32_t>(c.data_len ? c.data_len : 248, 248) : 0);
        }
    }
    c.kind = VCAM_BLOCK_STANDARD;
    std::memcpy(c.block, block, 8);
    c.addr = be32(block + 2);
    c.data_len = be16(block + 6);
    // The block's length field decides how much is taken, not the size of the write that
    // triggered, so data may arrive in several pieces.
    c.payload_len = std::min<uint32_t>(c.data_len, sizeof c.payload);
    std::memcpy(c.payload, &regs_[kStandardData], c.payload_len);
    (void)len;
    return run(c, 0, 0);
}

bool CommandProcessor::run(vcam_command c, uint16_t reply_at, size_t reply_cap) {
    std::array<uint8_t, 256> reply{};
    size_t reply_len = 0;
    uint8_t status = 0;
    const auto key = std::make_pair(c.kind, c.kind == VCAM_BLOCK_SHORT ? static_cast<uint16_t>(c.block[0]) : c.cmd_id);
    const auto it = handlers_.find(key);
    // A refused command leaves the status and the log as they were.
    if (it == handlers_.end() && refuse_unknown_) return false;
    if (it != handlers_.end()) status = it->second(c, std::span<uint8_t>(reply.data(), reply_cap), reply_len);
    // Unknown commands are accepted; a read of one returns zeros.
    if (c.is_read && reply_cap > 0) {
        // A handler may report more bytes than it had room for, so the count is capped before use.
        // The rest of the window is zeroed, which keeps bytes of an earlier reply from showing.
        reply_len = std::min(reply_len, reply_cap);
        for (size_t i = 0; i < reply_cap; ++i) regs_[(reply_at + i) & 0x7fff] = i < reply_len ? reply[i] : 0;
    }
    status_ = status;
    c.status = status;
    log_.push_back(c);
    // The loop also handles a limit lowered in between: with 11 entries and a limit of 4, the
    // oldest 7 go.
    for (const size_t limit = log_limit(); limit != 0 && log_.size() > limit;) log_.pop_front();
    return true;
}

}  // namespace vcam
