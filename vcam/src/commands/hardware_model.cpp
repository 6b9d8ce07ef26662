/*
 * Emulates the flash, memory, tables and settings that a camera's vendor commands read and change.
 * install() registers a handler for each command through on(), whose wrapper first checks for an
 * injected fault and only then runs the command's own lambda. The lambdas take their arguments
 * from the command's address, block bytes and payload, check them against the model's arrays, and
 * return a status, with any answer copied into the reply. Each wrapper captures `this`, so the
 * model must neither move nor die while the processor can still call it. The reset commands also
 * set the device status in the processor.
 */
#include "hardware_model.hpp"

#include <algorithm>
#include <cstring>

#include "vcam_hw.h"

namespace vcam {

namespace {

constexpr uint8_t kDone = 0x00;
constexpr uint8_t kFailed = 0x06;  // error bits set: the command failed
constexpr uint8_t kStatusUpdateMode = 1;
constexpr uint8_t kStatusRunning = 2;
// Position within a sector of the one byte that reads back inverted when the sector is marked
// corrupt.
constexpr size_t kCorruptOffset = 0x123;
// One size per image-processor table; the constructor allocates by it, and the table commands
// check their ranges against the result.
constexpr std::array<size_t, 3> kIspSizes{2402, 2402, 16384};

uint8_t top(const vcam_command &c) { return static_cast<uint8_t>(c.addr >> 24); }
// Big-endian from block bytes 2 and 3: 0x01 0x2c gives 300. The property commands use it as the
// property id.
uint16_t param0(const vcam_command &c) { return static_cast<uint16_t>((c.block[2] << 8) | c.block[3]); }

// Reply bytes of the standard data window, bounded by what the host asked.
uint8_t reply_from(std::span<const uint8_t> src, std::span<uint8_t> reply, size_t &n) {
    // The shorter side wins, so a host asking for fewer bytes gets the start of the data, and one
    // asking for more gets a short reply.
    n = std::min(src.size(), reply.size());
    std::copy_n(src.begin(), n, reply.begin());
    return kDone;
}

struct PropertyDefault {
    uint16_t group, id, value;
};
constexpr PropertyDefault kDefaults[] = {
    {0xc214, 1, 30},  {0xc214, 2, 300}, {0xc214, 6, 60},  {0xc314, 0, 1},   {0xc314, 1, 1},
    {0xc314, 2, 2},   {0xc314, 3, 128}, {0xc314, 4, 128}, {0xc314, 5, 1},   {0xc314, 9, 0},
    {0xc414, 0, 0},   {0xc514, 0, 100}, {0xc514, 1, 300}, {0xc514, 2, 300}, {0xc514, 3, 128},
    {0xc514, 4, 128}, {0xc514, 5, 1},   {0xc814, 0, 0},
};

}  // namespace

// Flash starts as 0xff, its erased state, because programming can only clear bits; camera memory
// and the tables start as zeros.
HardwareModel::HardwareModel(CommandProcessor &processor, uint8_t main_id, uint8_t sub_id)
    : flash(VCAM_HW_FLASH_SIZE, 0xff), ddr(VCAM_HW_DDR_SIZE, 0), processor_(processor) {
    for (size_t t = 0; t < isp.size(); ++t) isp[t].assign(kIspSizes[t], 0);
    identity = {0x56, 0x43, sub_id, main_id, 0x01, 0x00, 0x02, 0x00};
    stuck_bits[1] = 0x02;  // Winbond's non-volatile quad-enable bit
    load_defaults(0);
    processor_.set_device_status(kStatusRunning);
}

// Overwrites only the pairs listed in kDefaults. A property stored under another id, such as
// 0xc414 id 1, keeps its value.
void HardwareModel::load_defaults(uint16_t group) {
    const bool all = group != 0xc214 && group != 0xc314 && group != 0xc414 && group != 0xc514 && group != 0xc814;
    for (const auto &d : kDefaults)
        if (all || d.group == group) properties[{d.group, d.id}] = d.value;
}

// Counts this run against the faults armed for the command and tells whether one fires. With skip
// 1 and count 2, `seen` is 0 on the first run, which passes; runs two and three fail, and the
// fourth passes again. The first fault that fires ends the search, so later entries for the same
// id do not count that run.
bool HardwareModel::faulted(uint16_t cmd_id, uint8_t &status) {
    for (auto &f : command_faults) {
        if (f.cmd_id != cmd_id) continue;
        const int n = f.seen++;
        if (n >= f.skip && (f.count < 0 || n < f.skip + f.count)) {
            status = f.status;
            return true;
        }
    }
    return false;
}

// The fault check comes before `fn`, so a command that is made to fail changes none of the model's
// memory or settings. Faults match on the id alone, whatever the block kind.
void HardwareModel::on(vcam_block_kind kind, uint16_t cmd_id, Fn fn) {
    processor_.set_handler(kind, cmd_id,
                           [this, cmd_id, fn](const vcam_command &c, std::span<uint8_t> reply, size_t &n) {
                               uint8_t status = kDone;
                               if (faulted(cmd_id, status)) return status;
                               return fn(c, reply, n);
                           });
}

void HardwareModel::erase(uint32_t address, uint32_t sectors) {
    // Rounds down to the sector's start, so an address in the middle of a sector erases that whole
    // sector.
    const uint32_t start = address / VCAM_HW_SECTOR_SIZE * VCAM_HW_SECTOR_SIZE;
    for (uint32_t s = 0; s < sectors; ++s) {
        // Computed in 64 bits so that an address near the top of the 32-bit range cannot wrap
        // round to the start of flash.
        const uint64_t at = start + uint64_t{s} * VCAM_HW_SECTOR_SIZE;
        // Stops at the first sector that does not fit. Those before it stay erased, and the caller
        // still reports done.
        if (at + VCAM_HW_SECTOR_SIZE > flash.size()) return;
        std::fill_n(flash.begin() + static_cast<long>(at), VCAM_HW_SECTOR_SIZE, 0xff);
        const uint32_t sector = static_cast<uint32_t>(at / VCAM_HW_SECTOR_SIZE);
        // Must follow the fill, which would otherwise wipe out the zero byte that makes the sector
        // fail a blank check.
        if (std::count(not_blank_sectors.begin(), not_blank_sectors.end(), sector))
            flash[at + 7] = 0x00;
    }
}

void HardwareModel::install() {
    // ---- SPI flash -------------------------------------------------------
    on(VCAM_BLOCK_STANDARD, 0x8201, [this](const vcam_command &c, std::span<uint8_t> reply, size_t &n) {
        // The sum is widened to 64 bits, as a 32-bit one could wrap and let an out-of-range read
        // pass.
        if (uint64_t{c.addr} + c.data_len > flash.size()) return kFailed;
        n = std::min<size_t>(c.data_len, reply.size());
        std::copy_n(flash.begin() + c.addr, n, reply.begin());
        // Inverts the byte in the reply only, so flash keeps the good value and repeated reads
        // show the same wrong one. For a read of 64 bytes at 0x100 with sector 0 marked, `bad` is
        // 0x123 and reply[0x23] changes. The test uses `n`, the bytes really copied, to stay
        // inside the reply. A sector listed twice is inverted twice and reads correctly.
        for (uint32_t sector : corrupt_sectors) {
            const uint64_t bad = uint64_t{sector} * VCAM_HW_SECTOR_SIZE + kCorruptOffset;
            if (bad >= c.addr && bad < uint64_t{c.addr} + n) reply[bad - c.addr] ^= 0xff;
        }
        return kDone;
    });
    on(VCAM_BLOCK_STANDARD, 0xc201, [this](const vcam_command &c, std::span<uint8_t>, size_t &) {
        if (uint64_t{c.addr} + c.payload_len > flash.size()) return kFailed;
        // Writing 0x0f over 0x5a leaves 0x0a, so new data is stored intact only where the sector
        // was erased first.
        for (uint32_t i = 0; i < c.payload_len; ++i) flash[c.addr + i] &= c.payload[i];  // programming clears bits
        return kDone;
    });
    on(VCAM_BLOCK_STANDARD, 0x0801, [this](const vcam_command &c, std::span<uint8_t>, size_t &) {
        // The data length carries the number of sectors here, not bytes.
        if (c.data_len < 1 || c.data_len > 8) return kFailed;
        erase(c.addr, c.data_len);
        return kDone;
    });
    on(VCAM_BLOCK_STANDARD, 0x0701, [this](const vcam_command &, std::span<uint8_t>, size_t &) {
        erase(0, 64);
        return kDone;
    });
    on(VCAM_BLOCK_STANDARD, 0xc601, [this](const vcam_command &c, std::span<uint8_t>, size_t &) {
        const uint8_t reg = top(c);
        if (reg >= status_regs.size() || c.payload_len != 1) return kFailed;
        // Stuck bits are stored too: with mask 0x02, writing 0x00 stores 0x02, and that bit
        // remains until the next write even if the mask is cleared meanwhile.
        status_regs[reg] = static_cast<uint8_t>(c.payload[0] | stuck_bits[reg]);
        return kDone;
    });
    on(VCAM_BLOCK_STANDARD, 0x8601, [this](const vcam_command &c, std::span<uint8_t> reply, size_t &n) {
        const uint8_t reg = top(c);
        if (reg >= status_regs.size()) return kFailed;
        // ORed again on reading, since the mask may have changed after the last write or the
        // register may never have been written.
        const uint8_t value = static_cast<uint8_t>(status_regs[reg] | stuck_bits[reg]);
        return reply_from(std::span<const uint8_t>(&value, 1), reply, n);
    });
    on(VCAM_BLOCK_STANDARD, 0x8101, [this](const vcam_command &, std::span<uint8_t> reply, size_t &n) {
        const std::array<uint8_t, 6> id{0x00, 0x00, maker, 0x40, 0x17, 0x00};
        return reply_from(id, reply, n);
    });
    on(VCAM_BLOCK_STANDARD, 0x0901, [this](const vcam_command &, std::span<uint8_t>, size_t &) {
        ++tag_count;
        return kDone;
    });
    // These two change nothing, but going through on() still lets a fault be injected into them.
    for (uint16_t id : {uint16_t{0x0b01}, uint16_t{0x0c01}})
        on(VCAM_BLOCK_STANDARD, id, [](const vcam_command &, std::span<uint8_t>, size_t &) { return kDone; });

    // ---- camera memory and image-processor tables -------------------------
    on(VCAM_BLOCK_STANDARD, 0x8203, [this](const vcam_command &c, std::span<uint8_t> reply, size_t &n) {
        if (uint64_t{c.addr} + c.data_len > ddr.size()) return kFailed;
        return reply_from(std::span<const uint8_t>(ddr.data() + c.addr, c.data_len), reply, n);
    });
    on(VCAM_BLOCK_STANDARD, 0xc203, [this](const vcam_command &c, std::span<uint8_t>, size_t &) {
        if (uint64_t{c.addr} + c.payload_len > ddr.size()) return kFailed;
        std::copy_n(c.payload, c.payload_len, ddr.begin() + c.addr);
        return kDone;
    });
    on(VCAM_BLOCK_STANDARD, 0x8108, [this](const vcam_command &c, std::span<uint8_t> reply, size_t &n) {
        const uint8_t t = top(c);
        // The address holds the table number in its top byte and the offset in the other three:
        // 0x02000010 means table 2, offset 0x10.
        const uint32_t offset = c.addr & 0xffffff;
        if (t >= isp.size() || uint64_t{offset} + c.data_len > isp[t].size()) return kFailed;
        return reply_from(std::span<const uint8_t>(isp[t].data() + offset, c.data_len), reply, n);
    });
    on(VCAM_BLOCK_STANDARD, 0xc108, [this](const vcam_command &c, std::span<uint8_t>, size_t &) {
        const uint8_t t = top(c);
        const uint32_t offset = c.addr & 0xffffff;
        // The table number must be checked first, because the second test already indexes `isp`
        // with it.
        if (t >= isp.size() || uint64_t{offset} + c.payload_len > isp[t].size()) return kFailed;
        std::copy_n(c.payload, c.payload_len, isp[t].begin() + offset);
        return kDone;
    });
    on(VCAM_BLOCK_LONG, 0x8110, [](const vcam_command &, std::span<uint8_t> reply, size_t &n) {
        // A fixed answer that does not depend on an earlier 0xc110, which has no effect on the
        // model.
        const std::array<uint8_t, 2> done{0x00, 0x01};
        return reply_from(done, reply, n);
    });
    on(VCAM_BLOCK_LONG, 0xc110, [](const vcam_command &, std::span<uint8_t>, size_t &) { return kDone; });

    // ---- system: resets move the device status ----------------------------
    on(VCAM_BLOCK_STANDARD, 0x0705, [this](const vcam_command &, std::span<uint8_t>, size_t &) {
        processor_.set_device_status(kStatusUpdateMode);
        return kDone;
    });
    on(VCAM_BLOCK_STANDARD, 0x0805, [this](const vcam_command &, std::span<uint8_t>, size_t &) {
        // With no_restart set, the status becomes update mode even if the device was running
        // before this command.
        processor_.set_device_status(no_restart ? kStatusUpdateMode : kStatusRunning);
        return kDone;
    });
    on(VCAM_BLOCK_STANDARD, 0x8405, [this](const vcam_command &c, std::span<uint8_t> reply, size_t &n) {
        if (top(c) == 0) return reply_from(identity, reply, n);
        // Zero-filled and longer than each string, so a host reading all 64 bytes gets zero
        // padding, while a shorter read may end without a terminator.
        std::array<uint8_t, 64> text{};
        const char *what = top(c) == 6 ? "PN-VORLA-TC256" : top(c) == 7 ? "SN-0000042" : "VORLA";
        std::memcpy(text.data(), what, std::strlen(what));
        return reply_from(text, reply, n);
    });
    on(VCAM_BLOCK_STANDARD, 0x820b, [](const vcam_command &, std::span<uint8_t> reply, size_t &n) {
        const std::array<uint8_t, 10> id{0, 0, 0, 0, 0, 0, 0x49, 0x52, 0x30, 0x31};
        return reply_from(id, reply, n);
    });

    // ---- shutter, pseudo colour, dead-pixel parameter blocks ---------------
    on(VCAM_BLOCK_STANDARD, 0x830c, [this](const vcam_command &, std::span<uint8_t> reply, size_t &n) {
        return reply_from(shutter_, reply, n);
    });
    on(VCAM_BLOCK_STANDARD, 0x410c, [this](const vcam_command &c, std::span<uint8_t>, size_t &) {
        shutter_[0] = top(c);
        return kDone;
    });
    on(VCAM_BLOCK_STANDARD, 0x8409, [this](const vcam_command &c, std::span<uint8_t> reply, size_t &n) {
        // A selector that was never set answers 1; testing with count() first keeps a read from
        // adding an entry.
        const uint8_t colour = pseudo_colour_.count(top(c)) ? pseudo_colour_[top(c)] : 1;
        return reply_from(std::span<const uint8_t>(&colour, 1), reply, n);
    });
    on(VCAM_BLOCK_STANDARD, 0xc409, [this](const vcam_command &c, std::span<uint8_t>, size_t &) {
        if (c.payload_len != 1 || c.payload[0] < 1 || c.payload[0] > 11) return kFailed;
        pseudo_colour_[top(c)] = c.payload[0];
        return kDone;
    });
    on(VCAM_BLOCK_STANDARD, 0x8109, [this](const vcam_command &c, std::span<uint8_t> reply, size_t &n) {
        if (top(c) == 0x02) return reply_from(sdpc_, reply, n);
        if (top(c) == 0x0a) return reply_from(ddpc_, reply, n);
        return kFailed;
    });
    on(VCAM_BLOCK_STANDARD, 0xc109, [this](const vcam_command &c, std::span<uint8_t>, size_t &) {
        // A block is replaced only as a whole: 5 bytes for selector 0x02, 14 for 0x0a. Any other
        // length or selector fails and leaves both blocks as they were.
        if (top(c) == 0x02 && c.payload_len == sdpc_.size()) std::copy_n(c.payload, sdpc_.size(), sdpc_.begin());
        else if (top(c) == 0x0a && c.payload_len == ddpc_.size()) std::copy_n(c.payload, ddpc_.size(), ddpc_.begin());
        else return kFailed;
        return kDone;
    });

    // ---- property store ---------------------------------------------------
    for (uint16_t group : {uint16_t{0xc214}, uint16_t{0xc314}, uint16_t{0xc414}, uint16_t{0xc514}}) {
        // Captures `group` by value, as the loop variable is gone when the handler runs. Ids
        // without a default are accepted, and only the low 16 bits of the address are kept as the
        // value.
        on(VCAM_BLOCK_LONG, group, [this, group](const vcam_command &c, std::span<uint8_t>, size_t &) {
            properties[{group, param0(c)}] = static_cast<uint16_t>(c.addr);
            return kDone;
        });
        // Clears bit 14 to get the read command from the write command: 0xc214 becomes 0x8214.
        // Properties stay filed under the write id.
        const auto get = static_cast<uint16_t>(group & 0xbfff);  // 0xc2.. -> 0x82..
        on(VCAM_BLOCK_LONG, get, [this, group](const vcam_command &c, std::span<uint8_t> reply, size_t &n) {
            const uint16_t v = properties.count({group, param0(c)}) ? properties[{group, param0(c)}] : 0;
            std::array<uint8_t, 4> bytes{};
            // Group 0xc414 puts the value in the last two of four bytes. For 300 (0x012c) it
            // replies 00 00 01 2c, the other groups just 01 2c.
            if (group == 0xc414) bytes = {0, 0, static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
            else bytes = {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v), 0, 0};
            return reply_from(std::span<const uint8_t>(bytes.data(), group == 0xc414 ? 4 : 2), reply, n);
        });
    }
    on(VCAM_BLOCK_LONG, 0xc814, [this](const vcam_command &c, std::span<uint8_t>, size_t &) {
        if (c.payload_len != 1) return kFailed;
        properties[{0xc814, 0}] = c.payload[0];
        return kDone;
    });
    on(VCAM_BLOCK_LONG, 0x8814, [this](const vcam_command &, std::span<uint8_t> reply, size_t &n) {
        // Only the low byte goes out, so a wider value stored through vcam_hw_set_property is cut:
        // 0x0102 reads as 0x02.
        const auto v = static_cast<uint8_t>(properties[{0xc814, 0}]);
        return reply_from(std::span<const uint8_t>(&v, 1), reply, n);
    });
    on(VCAM_BLOCK_LONG, 0x0114, [this](const vcam_command &c, std::span<uint8_t>, size_t &) {
        // The group is named by its write id, such as 0xc314; a parameter that is no known group
        // restores all the defaults.
        load_defaults(param0(c));
        return kDone;
    });
}

}  // namespace vcam
