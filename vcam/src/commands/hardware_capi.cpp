// The C interface of the hardware model: one model per device's command
// processor, reached with the testbed's lock held.
#include <cstring>
#include <map>
#include <memory>

#include "../model.hpp"
#include "hardware_model.hpp"
#include "measurement_model.hpp"
#include "../picture_palette.hpp"
#include "vcam_hw.h"

using namespace vcam;

namespace {

// Keyed by the address of a device's command processor. The map owns the models, and an entry must
// stay as long as that processor can call the handlers, since they hold a raw pointer to the
// model.
std::map<const CommandProcessor *, std::unique_ptr<HardwareModel>> g_models;

// Holds the testbed's lock while `fn` runs, so callbacks touch the model without locking again. A
// device that has a window but no installed model gives VCAM_ERROR_STATE, not
// VCAM_ERROR_NOT_FOUND.
template <typename Fn>
int with_model(int dev, Fn fn) {
    Testbed *tb = current_testbed();
    if (!tb) return VCAM_ERROR_STATE;
    std::lock_guard lock(tb->mu);
    Device *d = tb->device(dev);
    if (!d || !d->window) return VCAM_ERROR_NOT_FOUND;
    auto it = g_models.find(d->window.get());
    if (it == g_models.end()) return VCAM_ERROR_STATE;
    return fn(*it->second);
}

// Subtracts instead of adding so that no sum can wrap. With size 100 and addr 90, len 10 passes
// and 11 fails; the first test keeps `size - addr` from going below zero.
bool in_range(size_t size, uint64_t addr, size_t len) { return addr <= size && len <= size - addr; }

}  // namespace

extern "C" {

// A repeated install starts from a fresh model: flash contents, properties and armed faults of the
// earlier one are dropped.
int vcam_hw_install(int dev, uint8_t main_id, uint8_t sub_id) {
    Testbed *tb = current_testbed();
    if (!tb) return VCAM_ERROR_STATE;
    std::lock_guard lock(tb->mu);
    Device *d = tb->device(dev);
    if (!d || !d->window) return VCAM_ERROR_NOT_FOUND;
    auto model = std::make_unique<HardwareModel>(*d->window, main_id, sub_id);
    model->install();
    install_measurement(*d->window, d->scene);
    install_palette(*d->window, d->scene);
    // Stored last because this assignment destroys an earlier model; by then install() has
    // registered the new model's handlers for the same commands.
    g_models[d->window.get()] = std::move(model);
    return VCAM_OK;
}

// Resets the stuck bits of all four registers, so masks from vcam_hw_set_status_stuck_bits must be
// set after this call, not before.
int vcam_hw_set_flash_maker(int dev, uint8_t jedec) {
    return with_model(dev, [&](HardwareModel &m) {
        m.maker = jedec;
        m.stuck_bits = {};
        if (jedec == 0xef) m.stuck_bits[1] = 0x02;
        return int{VCAM_OK};
    });
}

// Replaces the register's whole mask. The mask is ORed into the value, so a bit can be stuck at 1
// but not at 0.
int vcam_hw_set_status_stuck_bits(int dev, int reg, uint8_t stuck) {
    if (reg < 0 || reg > 3) return VCAM_ERROR_INVALID_PARAM;
    return with_model(dev, [&](HardwareModel &m) {
        m.stuck_bits[static_cast<size_t>(reg)] = stuck;
        return int{VCAM_OK};
    });
}

// Copies straight from the array, so the inverted byte of a corrupt sector does not show here,
// only in the read command's reply.
int vcam_hw_flash_read(int dev, uint32_t addr, uint8_t *buf, size_t len) {
    return with_model(dev, [&](HardwareModel &m) {
        if (!buf || !in_range(m.flash.size(), addr, len)) return int{VCAM_ERROR_INVALID_PARAM};
        if (len) std::memcpy(buf, m.flash.data() + addr, len);
        return int{VCAM_OK};
    });
}

// Overwrites bytes outright and can turn 0 bits back into 1, unlike the program command, which
// only clears bits.
int vcam_hw_flash_fill(int dev, uint32_t addr, const uint8_t *buf, size_t len) {
    return with_model(dev, [&](HardwareModel &m) {
        if (!buf || !in_range(m.flash.size(), addr, len)) return int{VCAM_ERROR_INVALID_PARAM};
        if (len) std::memcpy(m.flash.data() + addr, buf, len);
        return int{VCAM_OK};
    });
}

int vcam_hw_ddr_read(int dev, uint32_t addr, uint8_t *buf, size_t len) {
    return with_model(dev, [&](HardwareModel &m) {
        if (!buf || !in_range(m.ddr.size(), addr, len)) return int{VCAM_ERROR_INVALID_PARAM};
        if (len) std::memcpy(buf, m.ddr.data() + addr, len);
        return int{VCAM_OK};
    });
}

int vcam_hw_isp_read(int dev, int table, uint8_t *buf, size_t len) {
    if (table < 0 || table > 2) return VCAM_ERROR_INVALID_PARAM;
    return with_model(dev, [&](HardwareModel &m) {
        const auto &t = m.isp[static_cast<size_t>(table)];
        if (!buf || len > t.size()) return int{VCAM_ERROR_INVALID_PARAM};
        if (len) std::memcpy(buf, t.data(), len);
        return int{VCAM_OK};
    });
}

// Reports a property that was never stored as VCAM_ERROR_NOT_FOUND, where the camera's own read
// command answers 0.
int vcam_hw_property(int dev, uint16_t group, uint16_t id, uint16_t *value) {
    if (!value) return VCAM_ERROR_INVALID_PARAM;
    return with_model(dev, [&](HardwareModel &m) {
        auto it = m.properties.find({group, id});
        if (it == m.properties.end()) return int{VCAM_ERROR_NOT_FOUND};
        *value = it->second;
        return int{VCAM_OK};
    });
}

int vcam_hw_set_property(int dev, uint16_t group, uint16_t id, uint16_t value) {
    return with_model(dev, [&](HardwareModel &m) {
        m.properties[{group, id}] = value;
        return int{VCAM_OK};
    });
}

int vcam_hw_tag_count(int dev) {
    return with_model(dev, [&](HardwareModel &m) { return m.tag_count; });
}

int vcam_hw_fault_corrupt_sector(int dev, uint32_t sector) {
    return with_model(dev, [&](HardwareModel &m) {
        m.corrupt_sectors.push_back(sector);
        return int{VCAM_OK};
    });
}

// Takes effect at the sector's next erase; the current flash contents do not change.
int vcam_hw_fault_not_blank(int dev, uint32_t sector) {
    return with_model(dev, [&](HardwareModel &m) {
        m.not_blank_sectors.push_back(sector);
        return int{VCAM_OK};
    });
}

int vcam_hw_fault_no_restart(int dev) {
    return with_model(dev, [&](HardwareModel &m) {
        m.no_restart = true;
        return int{VCAM_OK};
    });
}

// Lets `skip` runs of the command through, then fails `count` of them, or all later ones when
// `count` is -1. A status of 0 makes the command report done without running.
int vcam_hw_fault_command(int dev, uint16_t cmd_id, int skip, int count, uint8_t status) {
    if (skip < 0 || count == 0 || count < -1) return VCAM_ERROR_INVALID_PARAM;
    return with_model(dev, [&](HardwareModel &m) {
        m.command_faults.push_back({cmd_id, skip, count, status});
        return int{VCAM_OK};
    });
}

// Disarms faults for later commands only: bytes that a not-blank erase already left in flash stay,
// as do the stuck bits and the maker.
int vcam_hw_fault_clear(int dev) {
    return with_model(dev, [&](HardwareModel &m) {
        m.command_faults.clear();
        m.corrupt_sectors.clear();
        m.not_blank_sectors.clear();
        m.no_restart = false;
        return int{VCAM_OK};
    });
}

}  // extern "C"
