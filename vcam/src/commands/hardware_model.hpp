// What the thermal camera's commands act on: SPI flash, camera memory, the
// image processor's tables, the property store and the small parameter
// blocks, and the device status moved by the reset commands. Installed into
// a device's command processor as handlers; all calls happen with the model
// locked.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <span>
#include <vector>

#include "../command_processor.hpp"

namespace vcam {

class HardwareModel {
public:
    HardwareModel(CommandProcessor &processor, uint8_t main_id, uint8_t sub_id);
    void install();

    std::vector<uint8_t> flash;
    std::vector<uint8_t> ddr;
    std::array<std::vector<uint8_t>, 3> isp;
    std::map<std::pair<uint16_t, uint16_t>, uint16_t> properties;  // (group, id)
    std::array<uint8_t, 8> identity{};
    uint8_t maker = 0xef;
    std::array<uint8_t, 4> status_regs{};
    std::array<uint8_t, 4> stuck_bits{};
    int tag_count = 0;

    struct CommandFault {
        uint16_t cmd_id;
        int skip;
        int count;
        uint8_t status;
        int seen = 0;
    };
    std::vector<CommandFault> command_faults;
    std::vector<uint32_t> corrupt_sectors;
    std::vector<uint32_t> not_blank_sectors;
    bool no_restart = false;

    void load_defaults(uint16_t group);  // 0 or unknown: every group

private:
    using Fn = std::function<uint8_t(const vcam_command &, std::span<uint8_t>, size_t &)>;
    void on(vcam_block_kind kind, uint16_t cmd_id, Fn fn);
    bool faulted(uint16_t cmd_id, uint8_t &status);
    void erase(uint32_t address, uint32_t sectors);

    CommandProcessor &processor_;
    std::array<uint8_t, 2> shutter_{};
    std::map<uint8_t, uint8_t> pseudo_colour_;
    std::array<uint8_t, 5> sdpc_{0x00, 0x00, 0x10, 0x20, 0x30};
    std::array<uint8_t, 14> ddpc_{0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06,
                                  0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d};
    uint8_t flyer_ = 0;
};

}  // namespace vcam
