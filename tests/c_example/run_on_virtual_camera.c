/*
 * Runs the C example examples/c/list_and_stream.c against the virtual
 * camera: starts the testbed with one thermal camera plugged in, calls the
 * example's main (compiled into this program as example_main) and tears the
 * testbed down. Needs LD_PRELOAD=libumockdev-preload.so.0.
 */
#include <stdio.h>

#include "vcam.h"

int example_main(void);

int main(void) {
  if (vcam_start_thermal() < 0) {
    fprintf(stderr, "virtual camera: %s\n", vcam_last_error());
    return 1;
  }
  int status = example_main();
  vcam_testbed_stop();
  return status;
}
