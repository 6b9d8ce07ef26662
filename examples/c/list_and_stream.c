/*
 * list_and_stream: lists the attached USB video cameras, opens the first
 * Vorla thermal camera (USB 0bda:5840) and reads a few frames through the
 * camera SDK's C interface (liboskel.h).
 *
 * Build against an installed wheel (see README, "The C interface"), or with
 * CMake inside this repository (target list_and_stream).
 * Exit status: 0 when every frame arrived, 1 otherwise.
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "liboskel.h"

#define THERMAL_VID 0x0BDA
#define THERMAL_PID 0x5840
#define FRAMES_TO_READ 5

static void free_device_list(DeviceConfig *list) {
  for (int i = 0; i < OSKEL_CAMERA_LIST_CAPACITY && list[i].vid != 0; ++i) free(list[i].name);
}

static void free_camera_infos(CameraInfo *infos) {
  for (int i = 0; i < OSKEL_CAMERA_INFO_CAPACITY; ++i) free(infos[i].format);
}

/* Reads FRAMES_TO_READ frames from the open camera; 0 when all arrived. */
static int stream_frames(const DeviceConfig *camera, const CameraInfo *geometry) {
  StreamParams params;
  memset(&params, 0, sizeof params);
  params.dev_cfg = *camera;
  params.format = geometry->format;
  params.width = geometry->width;
  params.height = geometry->height;
  params.frame_size = geometry->width * geometry->height * 2; /* 16 bits per pixel */
  params.fps = geometry->fps[0];
  params.timeout_ms = 2000;

  int rc = uvc_camera_stream_start(NULL, params);
  if (rc < 0) {
    fprintf(stderr, "stream start failed: %d\n", rc);
    return 1;
  }
  uint16_t *frame = uvc_frame_buf_create(params);
  int status = frame == NULL ? 1 : 0;
  for (int n = 1; status == 0 && n <= FRAMES_TO_READ; ++n) {
    rc = uvc_frame_get(frame);
    if (rc < 0) {
      fprintf(stderr, "frame %d: no frame (%d)\n", n, rc);
      status = 1;
      break;
    }
    /* The lower half of a temperature-mode frame holds 1/64 K values; in
     * image mode these are pixel words. Report the range of the words. */
    size_t words = (size_t)params.frame_size / 2;
    uint16_t lo = UINT16_MAX, hi = 0;
    for (size_t i = 0; i < words; ++i) {
      if (frame[i] < lo) lo = frame[i];
      if (frame[i] > hi) hi = frame[i];
    }
    printf("frame %d: %d bytes, words %u..%u\n", n, params.frame_size, (unsigned)lo,
           (unsigned)hi);
  }
  uvc_frame_buf_release(frame);
  uvc_camera_stream_close(1);
  return status;
}

int main(void) {
  printf("%s\n", liboskel_version());
  if (uvc_camera_init() < 0) {
    fprintf(stderr, "cannot create the UVC context\n");
    return 1;
  }

  static DeviceConfig list[OSKEL_CAMERA_LIST_CAPACITY];
  memset(list, 0, sizeof list);
  if (uvc_camera_list(list) < 0) {
    fprintf(stderr, "cannot list cameras\n");
    uvc_camera_release();
    return 1;
  }
  const DeviceConfig *thermal = NULL;
  for (int i = 0; i < OSKEL_CAMERA_LIST_CAPACITY && list[i].vid != 0; ++i) {
    printf("camera %d: %04x:%04x %s\n", i, (unsigned)list[i].vid, (unsigned)list[i].pid,
           list[i].name != NULL ? list[i].name : "(no name)");
    if (thermal == NULL && list[i].vid == THERMAL_VID && list[i].pid == THERMAL_PID)
      thermal = &list[i];
  }

  int status = 1;
  if (thermal == NULL) {
    fprintf(stderr, "no thermal camera (0bda:5840) attached\n");
  } else {
    static CameraInfo infos[OSKEL_CAMERA_INFO_CAPACITY];
    memset(infos, 0, sizeof infos);
    int rc = uvc_camera_info_get(*thermal, infos);
    if (rc < 0) {
      fprintf(stderr, "cannot read the camera's formats: %d\n", rc);
    } else if ((rc = uvc_camera_open(*thermal)) < 0) {
      /* OSKEL_ERR_OPEN is the usual "access denied": see the udev rule. */
      fprintf(stderr, "cannot open the camera: %d\n", rc);
    } else {
      printf("streaming %s %dx%d at %d fps\n", infos[0].format != NULL ? infos[0].format : "?",
             infos[0].width, infos[0].height, infos[0].fps[0]);
      status = stream_frames(thermal, &infos[0]);
      uvc_camera_close();
    }
    free_camera_infos(infos);
  }
  free_device_list(list);
  uvc_camera_release();
  return status;
}
