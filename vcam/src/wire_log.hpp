// The wire log: every control transfer and I2C message, in arrival order, so
// that tests can assert the exact bytes the code under test sent.
#pragma once

#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <vector>

#include "vcam.h"

namespace vcam {

struct WireRecord {
    vcam_wire_entry entry{};
    std::vector<uint8_t> data;
};

// The most records each of the model's logs (the wire log, every device's
// command log) keeps, the newest ones; 0 keeps everything, which tests want.
// A program run for hours under the virtual camera sets a bound, or the logs
// grow with every request it makes.
size_t log_limit();
void set_log_limit(size_t records);

class WireLog {
public:
    // Appends a record and returns its index (stable across clear()).
    uint64_t add(const vcam_wire_entry &e, std::span<const uint8_t> data);
    // Fixes up a record logged before its outcome was known (held requests).
    void finish(uint64_t index, int result, std::span<const uint8_t> data);
    size_t size() const { return records_.size(); }
    const WireRecord *at(size_t position) const;
    void clear() {
        base_ += records_.size();
        records_.clear();
    }
    std::string format() const;

private:
    std::deque<WireRecord> records_;
    uint64_t base_ = 0;
};

}  // namespace vcam
