// A pseudo-terminal that stands in for a usbfs device node.
//
// umockdev's default node is a regular file, which poll() always reports ready:
// libusb's event loop would spin and never see an unplug.  The node is instead
// a symlink to the slave side of a pty.  Output flow control on the slave gates
// POLLOUT, which is what usbfs raises when an URB is ready to reap, and a
// hang-up (closing the master) makes poll() report POLLERR like a vanished
// device.  All calls go straight to the kernel so that umockdev's preload
// library, which wraps open() and ioctl(), never sees them.
#pragma once

#include <string>

namespace vcam {

class Pty {
public:
    Pty() = default;
    ~Pty();
    Pty(const Pty &) = delete;
    Pty &operator=(const Pty &) = delete;
    Pty(Pty &&other) noexcept;
    Pty &operator=(Pty &&other) noexcept;

    // Opens a new pty with output stopped.  Returns false (errno set) on failure.
    bool open();
    // Starts (true) or stops (false) the slave's output: POLLOUT follows it.
    void set_ready(bool ready);
    // Closes the master: the slave is hung up for good.
    void hang_up();
    // Sets the slave's permission bits (0 refuses opens without DAC override).
    bool set_mode(unsigned mode);
    const std::string &slave_path() const { return path_; }
    bool is_open() const { return master_ >= 0; }

private:
    void close_all();
    int master_ = -1;
    int slave_ = -1;
    bool ready_ = true;
    std::string path_;
};

}  // namespace vcam
