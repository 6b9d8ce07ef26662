"""The camera SDK's C interface, reached through the shared object that
`vorla_thermal_camera` already loaded.

`ctypes.CDLL` of the module's own file returns the dynamic loader's existing
handle of that object, so these functions act on the very SDK instance (and
the very camera) that a `ThermalCamera` opened. Loading another copy of the
library would give an SDK with no open camera.

ctypes releases the interpreter lock for the duration of each call, so a
command that waits for the camera lets other Python threads run.
"""
from __future__ import annotations

import ctypes
from typing import Any

import vorla_thermal_camera

from .errors import error_for_code

c_int, c_u8, c_u16, c_u32, c_float = ctypes.c_int, ctypes.c_uint8, ctypes.c_uint16, ctypes.c_uint32, ctypes.c_float
u8p, u16p = ctypes.POINTER(ctypes.c_uint8), ctypes.POINTER(ctypes.c_uint16)


class TpdPoint(ctypes.Structure):
    _fields_ = [("x", c_u16), ("y", c_u16)]


class TpdLine(ctypes.Structure):
    _fields_ = [("start_point", TpdPoint), ("end_point", TpdPoint)]


TpdRect = TpdLine  # the same layout: corners at start and end


class TpdRectTempThd(ctypes.Structure):
    _fields_ = [("thd", c_u16 * 4)]


class PreviewStartParams(ctypes.Structure):
    _fields_ = [("channel", c_u8), ("switch_flag", c_u8), ("width", c_u16), ("height", c_u16),
                ("fps", c_u8), ("mode", c_u8)]


# name: (result type, argument types). Every function returning int follows
# the SDK's convention: 0 or a negative result code.
_PROTOTYPES: dict[str, tuple[Any, list[Any]]] = {
    "oskel_log_register": (None, [c_int]),
    "liboskel_version": (ctypes.c_char_p, []),
    # preview
    "y16_preview_start": (c_int, [c_int, c_int]),
    "y16_preview_stop": (c_int, [c_int]),
    "preview_start": (c_int, [ctypes.POINTER(PreviewStartParams)]),
    "preview_stop": (c_int, [c_int]),
    "switch_fps": (c_int, [c_int]),
    # shutter
    "ooc_b_update": (c_int, [c_int]),
    "shutter_sta_get": (c_int, [u8p, u8p]),
    "shutter_sta_set": (c_int, [c_int]),
    "shutter_manual_switch": (c_int, [c_int]),
    "shutter_vtemp_get": (c_int, [u16p]),
    "cur_vtemp_get": (c_int, [u16p]),
    # pseudo colour
    "pseudo_color_get": (c_int, [c_int, u8p]),
    "pseudo_color_set": (c_int, [c_int, c_int]),
    # device
    "get_device_info": (c_int, [c_int, u8p]),
    "get_pn": (c_int, [u8p]),
    "get_sn": (c_int, [u8p]),
    "ir_read_id": (c_int, [u8p]),
    "restore_default_cfg": (c_int, [c_int]),
    # properties
    "set_prop_auto_shutter_params": (c_int, [c_int, c_int]),
    "get_prop_auto_shutter_params": (c_int, [c_int, u16p]),
    "set_prop_image_params": (c_int, [c_int, c_int]),
    "get_prop_image_params": (c_int, [c_int, u16p]),
    "set_prop_tpd_params": (c_int, [c_int, c_int]),
    "get_prop_tpd_params": (c_int, [c_int, u16p]),
    "load_prop_default_params": (c_int, [c_int]),
    # temperature measurement
    "tpd_get_max_temp": (c_int, [u16p]),
    "tpd_get_min_temp": (c_int, [u16p]),
    "tpd_get_max_min_temp_info": (c_int, [u16p]),
    "tpd_get_point_temp_info": (c_int, [TpdPoint, u16p]),
    "tpd_get_line_temp_info": (c_int, [TpdLine, u16p]),
    "tpd_get_rect_temp_info": (c_int, [TpdRect, u16p]),
    "tpd_ktbt_recal_1point": (c_int, [c_int]),
    "tpd_ktbt_recal_2point": (c_int, [c_int, c_int]),
    # flash (reads), calibration tables, OEM area
    "spi_read": (c_int, [c_u32, c_u16, u8p]),
    "spi_read_id": (c_int, [u8p]),
    "get_tpd_kt_array": (c_int, [u16p]),
    "get_tpd_bt_array": (c_int, [u16p]),
    "get_tpd_nuc_t_array": (c_int, [u16p]),
    "get_tpd_calib_param": (c_int, [u16p]),
    "oem_read": (c_int, [c_int, c_u16, u8p]),
    # flash writes, calibration writes, firmware update
    "spi_write": (c_int, [c_u32, c_u16, u8p]),
    "spi_erase_sector": (c_int, [c_u32, c_u16]),
    "set_tpd_kt_array": (c_int, [u16p]),
    "set_tpd_bt_array": (c_int, [u16p]),
    "set_tpd_nuc_t_array": (c_int, [u16p]),
    "oem_write": (c_int, [c_int, c_u16, u8p]),
    "update_fw": (c_int, [u8p, c_u32]),
    # streaming
    "uvc_camera_set_bandwidth_factor": (c_int, [c_float]),
    "uvc_camera_get_bandwidth_factor": (c_int, [ctypes.POINTER(c_float)]),
    # the module's own entries for this package
    "vorla_raw_to_celsius": (c_int, [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_size_t]),
    "vorla_last_frame_arrival": (c_int, [ctypes.POINTER(ctypes.c_uint64), ctypes.POINTER(ctypes.c_uint32)]),
    "vorla_stream_condition": (c_int, [ctypes.POINTER(c_int)]),
    "vorla_discard_frames_until_now": (c_int, []),
    "vorla_set_frame_wait_ms": (c_int, [c_int]),
    # the frame wait itself, called without the interpreter lock (see stream.py)
    "uvc_frame_get": (c_int, [ctypes.c_void_p]),
}

_library: ctypes.CDLL | None = None


def library() -> ctypes.CDLL:
    """The module's shared object, with the prototypes declared."""
    global _library
    if _library is None:
        lib = ctypes.CDLL(vorla_thermal_camera.__file__)
        for name, (restype, argtypes) in _PROTOTYPES.items():
            fn = getattr(lib, name)
            fn.restype = restype
            fn.argtypes = argtypes
        _library = lib
    return _library


def call(name: str, *args: Any) -> None:
    """Calls SDK function `name`; a negative result raises its `SdkError`."""
    result = getattr(library(), name)(*args)
    if result < 0:
        raise error_for_code(int(result), name)
