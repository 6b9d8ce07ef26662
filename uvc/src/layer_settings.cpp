// Process-wide settings of the UVC host layer.
#include "vorla_uvc.h"

extern "C" {
float bandwidth_factor = 1.0f;
}
