// The camera's vendor command processor: the 16-bit register space that the
// host reaches with vendor requests 0x44/0x45 (or over I2C), the command
// window at 0x1d00, the status register 0x0200 and the device status 0x000c.
//
// Writes to an address with bit 15 set only place bytes; a write with bit 15
// clear is the one that makes the processor act on what the window holds.
#pragma once

#include <array>
#include <deque>
#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <utility>
#include <vector>

#include "vcam.h"

namespace vcam {

// A handler: fills `reply` for reads and returns the status byte (0 = done).
using CommandFn = std::function<uint8_t(const vcam_command &cmd, std::span<uint8_t> reply, size_t &reply_len)>;

class CommandProcessor {
public:
    static constexpr uint16_t kStatusRegister = 0x0200;
    static constexpr uint16_t kDeviceStatusRegister = 0x000c;
    static constexpr uint16_t kBlock = 0x1d00;
    static constexpr uint16_t kShortData = 0x1d04;
    static constexpr uint16_t kStandardData = 0x1d08;
    static constexpr uint16_t kLongData = 0x1d10;
    static constexpr uint16_t kNoWait = 0x8000;

    CommandProcessor();

    // Host access (USB vendor request or I2C).  Returns false when the
    // processor refuses the access (nothing is stored then).
    bool host_write(uint16_t reg, std::span<const uint8_t> data);
    void host_read(uint16_t reg, std::span<uint8_t> out);

    // Test access without side effects.
    void peek(uint16_t reg, std::span<uint8_t> out) const;
    void poke(uint16_t reg, std::span<const uint8_t> data);
    std::array<uint8_t, 65536> &data_memory() { return data_; }

    void set_handler(vcam_block_kind kind, uint16_t cmd_id, CommandFn fn);
    // The handler installed for a command (empty when none), so that a model
    // can wrap another's.
    CommandFn handler(vcam_block_kind kind, uint16_t cmd_id) const {
        const auto it = handlers_.find({kind, cmd_id});
        return it == handlers_.end() ? CommandFn{} : it->second;
    }
    void set_status_script(std::vector<uint8_t> statuses, bool repeat_last);
    void clear_status_script() { script_.clear(); }
    void set_device_status(uint8_t s) { device_status_ = s; }
    // Firmware that refuses a command it does not know: the write that would
    // run it is refused (the host sees a STALL) and nothing runs.
    void set_refuse_unknown(bool on) { refuse_unknown_ = on; }
    // A hung firmware: the status register reads busy until power_up().
    void set_hung(bool hung) { hung_ = hung; }
    // After a power cycle: what lives in the processor's RAM is gone (the
    // window's sequence, the status, temperature mode, a scripted status
    // sequence); handlers, the data memory, the device status and the log stay.
    void power_up();

    const std::deque<vcam_command> &log() const { return log_; }
    bool temperature_mode() const { return temperature_mode_; }
    // True once after a shutter command asked for a flat-field correction.
    bool take_flat_field() { return std::exchange(flat_field_, false); }
    void set_temperature_mode(bool on) { temperature_mode_ = on; }

private:
    // False when the command was refused (see set_refuse_unknown).
    bool trigger(uint16_t reg, size_t len);
    bool run(vcam_command cmd, uint16_t reply_at, size_t reply_cap);
    bool is_long(uint16_t cmd_id, size_t window_bytes) const;
    uint8_t next_status();
    void install_builtins();

    std::array<uint8_t, 65536> regs_{};
    std::array<uint8_t, 65536> data_{};
    std::map<std::pair<int, uint16_t>, CommandFn> handlers_;
    std::deque<vcam_command> log_;  // the newest log_limit() commands

    uint8_t status_ = 0;
    uint8_t device_status_ = 0;
    std::vector<uint8_t> script_;
    size_t script_pos_ = 0;
    bool script_repeat_ = false;
    bool script_armed_ = false;  // waits for the next command before it starts

    // What the current write sequence has placed in the window.
    size_t block_bytes_ = 0;
    size_t window_bytes_ = 0;
    bool short_write_armed_ = false;
    std::array<uint8_t, 4> last_short_block_{};
    uint32_t short_read_offset_ = 0;
    bool temperature_mode_ = false;
    bool hung_ = false;
    bool flat_field_ = false;
    bool refuse_unknown_ = false;
};

}  // namespace vcam
