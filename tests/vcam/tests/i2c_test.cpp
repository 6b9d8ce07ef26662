#include "usb_fixture.hpp"
