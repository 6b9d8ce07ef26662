"""The camera's command set from Python, beside an open `ThermalCamera`.

    import vorla_thermal_camera as vtc
    from vorla_thermal_camera_controls import CameraControls, Gain

    with vtc.ThermalCamera() as cam:
        controls = CameraControls(cam)
        controls.trigger_shutter()
        controls.emissivity = 0.95
        controls.gain = Gain.LOW
"""
from __future__ import annotations

import ctypes
import enum
import operator
import os
from collections.abc import Mapping
from typing import Any, Protocol, SupportsIndex, Union

import numpy as np
import numpy.typing as npt

from . import _sdk
from .errors import CameraNotOpenError
from .flat_field import FLAT_FIELD_BOUND_S, wait_for_live_picture
from .records import (AutoShutterParam, AutoShutterParams, CalibrationTable, CameraTemperature, DeviceInfo,
                      FrameTemperatures, Gain, ImageParam, MeasurementParam, MeasurementParams, Point,
                      PreviewParams, PropertyGroup, PseudoColor, RegionTemperatures, ShutterStatus)

__all__ = ["CameraControls", "DangerousControls", "I_UNDERSTAND", "OpenCamera"]

# What `CameraControls.dangerous` wants to hear before it hands out flash
# writes, calibration writes and the firmware update.
I_UNDERSTAND = "I understand that this can make the camera unusable"

WIDTH, HEIGHT = 256, 192  # the temperature image the camera measures on
FLASH_SIZE = 8 * 1024 * 1024
SECTOR = 4096
OEM_AREA_BYTES = 4096
FIRMWARE_BYTES = 0x40000
PIXEL_SELECTOR = 0  # the picture stream's selector for the preview and colour commands

# Value ranges the camera accepts, checked here before anything is sent.
AUTO_SHUTTER_RANGES = {
    AutoShutterParam.MIN_INTERVAL: (5, 655), AutoShutterParam.MAX_INTERVAL: (5, 655),
    AutoShutterParam.ANY_INTERVAL: (0, 655), AutoShutterParam.PREVIEW_START_1ST_DELAY: (0, 655),
    AutoShutterParam.PREVIEW_START_2ND_DELAY: (0, 655), AutoShutterParam.CHANGE_GAIN_1ST_DELAY: (0, 655),
    AutoShutterParam.CHANGE_GAIN_2ND_DELAY: (0, 655),
}
MEASUREMENT_RANGES = {
    MeasurementParam.DISTANCE: (0, 32767), MeasurementParam.TU: (230, 900), MeasurementParam.TA: (230, 900),
    MeasurementParam.EMS: (1, 128), MeasurementParam.TAU: (1, 128), MeasurementParam.GAIN: (0, 1),
}
IMAGE_RANGES = {
    ImageParam.TNR: (0, 3), ImageParam.SNR: (0, 3), ImageParam.DDE: (0, 4), ImageParam.BRIGHTNESS: (0, 255),
    ImageParam.CONTRAST: (0, 255), ImageParam.AGC: (0, 5), ImageParam.MAX_GAIN: (0, 255),
    ImageParam.BOS: (0, 255), ImageParam.MIRROR_FLIP: (0, 3),
}


class OpenCamera(Protocol):
    """What the controls need of a camera object: `vorla_thermal_camera.ThermalCamera`."""

    def is_open(self) -> bool: ...


# Data for the flash: anything that exports a buffer (bytes, bytearray,
# memoryview, a NumPy array), never an int, which bytes() would turn into
# that many zero bytes.
BytesLike = Union[bytes, bytearray, memoryview]


def _integer(value: object, name: str, low: int, high: int) -> int:
    """`value` as an int in low..high, or ValueError / TypeError."""
    if isinstance(value, bool) or not isinstance(value, SupportsIndex):
        raise TypeError(f"{name} must be an integer, not {type(value).__name__}")
    number = operator.index(value)
    if not low <= number <= high:
        raise ValueError(f"{name} must be {low} to {high}, not {number}")
    return number


def _point(value: Point | tuple[int, int], name: str) -> Point:
    x, y = (value.x, value.y) if isinstance(value, Point) else value
    return Point(_integer(x, f"{name} x", 0, WIDTH - 1), _integer(y, f"{name} y", 0, HEIGHT - 1))


def _buffer(data: object, name: str) -> bytes:
    """The bytes of a bytes-like `data`, or TypeError."""
    if isinstance(data, (str, int)):  # text has no byte form of its own; an int is no data
        raise TypeError(f"{name} must be bytes-like (bytes, bytearray, memoryview), not {type(data).__name__}")
    try:
        view = memoryview(data)  # type: ignore[arg-type]
    except TypeError:
        raise TypeError(f"{name} must be bytes-like (bytes, bytearray, memoryview), "
                        f"not {type(data).__name__}") from None
    with view:
        return view.tobytes()


def _firmware_image(image: object) -> bytes:
    """The firmware image: bytes-like data, or the path of a file holding
    it, whose size is checked before it is read."""
    if isinstance(image, (str, os.PathLike)):
        path = os.fspath(image)
        size = os.stat(path).st_size
        if size != FIRMWARE_BYTES:
            raise ValueError(f"a firmware image is {FIRMWARE_BYTES} bytes; {path!s} holds {size}")
        with open(path, "rb") as file:
            data = file.read(FIRMWARE_BYTES + 1)
    else:
        data = _buffer(image, "image")
    if len(data) != FIRMWARE_BYTES:
        raise ValueError(f"a firmware image is {FIRMWARE_BYTES} bytes, not {len(data)}")
    return data


def _table_values(values: npt.ArrayLike, table: CalibrationTable) -> npt.NDArray[np.uint16]:
    """`values` as the table's C-contiguous uint16 array: whole numbers 0 to
    65535 only (a NaN or a fraction would be written as some other value)."""
    try:
        array = np.asarray(values)
    except (OverflowError, ValueError) as error:  # ragged nesting
        raise ValueError(f"the {table.name} table holds whole numbers 0 to 65535: {error}") from None
    if array.dtype == object:  # Python integers beyond 64 bits, None, mixed types
        array = np.array([_integer(v, f"{table.name} value", 0, 0xFFFF) for v in array.reshape(-1)],
                         dtype=np.uint16).reshape(array.shape)
    if array.dtype == np.bool_ or array.dtype.kind not in "iuf":
        raise TypeError(f"the {table.name} table holds numbers, not {array.dtype} values")
    if array.shape != (table.values,):
        raise ValueError(f"the {table.name} table holds {table.values} values, not {array.shape}")
    if array.dtype.kind == "f":
        if not np.isfinite(array).all():
            raise ValueError(f"the {table.name} table must not hold NaN or infinity")
        if (array != np.floor(array)).any():
            raise ValueError(f"the {table.name} table holds whole numbers, not fractions")
    low, high = array.min(), array.max()
    if low < 0 or high > 0xFFFF:
        raise ValueError(f"the {table.name} table holds values 0 to 65535, not {low} to {high}")
    return np.ascontiguousarray(array, dtype=np.uint16)


def _text(raw: bytes) -> str:
    return raw.split(b"\0", 1)[0].decode("ascii", errors="replace").strip()


def _u16(value: int) -> int:
    return value & 0xFFFF


class CameraControls:
    """The camera's commands, for the camera that `camera` (a
    `vorla_thermal_camera.ThermalCamera`) has open.

    The SDK drives one camera per process, so these commands always reach the
    camera the module opened. Every call checks its arguments first (ValueError,
    TypeError), then that the camera is open (`CameraNotOpenError`); a command
    the SDK or the camera refuses raises the `SdkError` of its result code.
    Commands may be sent while frames stream, from any thread.
    """

    def __init__(self, camera: OpenCamera) -> None:
        if not callable(getattr(camera, "is_open", None)):
            raise TypeError(f"camera must be a vorla_thermal_camera.ThermalCamera, not {type(camera).__name__}")
        self._camera = camera

    def _call(self, name: str, *args: object) -> None:
        if not self._camera.is_open():
            raise CameraNotOpenError("no camera is open: open it first (ThermalCamera().open(), "
                                     "or `with ThermalCamera() as cam:`)")
        _sdk.call(name, *args)

    # ---- shutter ---------------------------------------------------------

    def trigger_shutter(self, wait: bool = True, timeout_s: float = FLAT_FIELD_BOUND_S) -> None:
        """Closes the shutter once for a flat-field correction, as the camera
        does by itself from time to time; do it right before a measurement.

        The picture holds still for about half a second meanwhile. With
        `wait` (the default) this returns once the picture is live again:
        while the camera streams, the frames are watched (and consumed) until
        one differs from the frozen one before it; otherwise the typical
        freeze is waited out. `TimeoutError` when the picture is still frozen
        after `timeout_s`. `wait=False` returns as soon as the command is sent."""
        if isinstance(timeout_s, bool) or not isinstance(timeout_s, (int, float)) or not 0 < timeout_s <= 60:
            raise ValueError(f"timeout_s must be above 0 and at most 60 seconds, not {timeout_s!r}")
        self._call("shutter_manual_switch", 1)
        if wait:
            wait_for_live_picture(self._camera, timeout_s)

    def shutter_status(self) -> ShutterStatus:
        """The shutter's two status bytes."""
        first, second = ctypes.c_uint8(), ctypes.c_uint8()
        self._call("shutter_sta_get", ctypes.byref(first), ctypes.byref(second))
        return ShutterStatus(first.value, second.value)

    def set_auto_shutter(self, enabled: bool) -> None:
        """Switches the automatic shutter on (True) or off (False)."""
        if not isinstance(enabled, bool):
            raise TypeError("enabled must be True or False")
        self._call("shutter_sta_set", int(enabled))

    def auto_shutter_params(self) -> AutoShutterParams:
        """The automatic shutter's intervals and delays."""
        values = {param: self._get_property("get_prop_auto_shutter_params", param) for param in AutoShutterParam}
        return AutoShutterParams(*(values[p] for p in AutoShutterParam))

    def set_auto_shutter_param(self, param: AutoShutterParam, value: int) -> None:
        """Sets one property of the automatic shutter (ranges in `AUTO_SHUTTER_RANGES`)."""
        self._set_property("set_prop_auto_shutter_params", AutoShutterParam(param), AUTO_SHUTTER_RANGES, value)

    # ---- temperature measurement settings -----------------------------------

    def _set_property(self, setter: str, param: enum.IntEnum, ranges: Mapping[Any, tuple[int, int]],
                      value: int) -> None:
        low, high = ranges[param]
        self._call(setter, int(param), _integer(value, param.name, low, high))

    def _get_property(self, getter: str, param: int) -> int:
        value = ctypes.c_uint16()
        self._call(getter, int(param), ctypes.byref(value))
        return value.value

    def measurement_params(self) -> MeasurementParams:
        """The temperature-measurement property block."""
        v = {param: self._get_property("get_prop_tpd_params", param) for param in MeasurementParam}
        gain: Gain | int = v[MeasurementParam.GAIN]
        if gain in tuple(Gain):
            gain = Gain(gain)
        return MeasurementParams(distance=v[MeasurementParam.DISTANCE], tu=v[MeasurementParam.TU],
                                 ta=v[MeasurementParam.TA], ems=v[MeasurementParam.EMS],
                                 tau=v[MeasurementParam.TAU], gain=gain)

    def set_measurement_param(self, param: MeasurementParam, value: int) -> None:
        """Sets one property of the measurement block (ranges in `MEASUREMENT_RANGES`)."""
        self._set_property("set_prop_tpd_params", MeasurementParam(param), MEASUREMENT_RANGES, value)

    @property
    def gain(self) -> Gain:
        """The gain: `Gain.HIGH` for everyday temperatures, `Gain.LOW` for hot objects."""
        return Gain(min(self._get_property("get_prop_tpd_params", MeasurementParam.GAIN), 1))

    @gain.setter
    def gain(self, value: Gain) -> None:
        if not isinstance(value, Gain):
            raise TypeError("gain must be Gain.HIGH or Gain.LOW")
        self.set_measurement_param(MeasurementParam.GAIN, int(value))

    @property
    def emissivity(self) -> float:
        """The emissivity the camera measures with, 1/128 to 1.0 in steps of
        1/128 (0.95 for most matt, painted or organic surfaces)."""
        return self._get_property("get_prop_tpd_params", MeasurementParam.EMS) / 128

    @emissivity.setter
    def emissivity(self, value: float) -> None:
        if isinstance(value, bool) or not isinstance(value, (int, float)):
            raise TypeError("emissivity must be a number")
        if not 1 / 128 <= value <= 1.0:
            raise ValueError(f"emissivity must be 1/128 to 1.0, not {value}")
        self.set_measurement_param(MeasurementParam.EMS, round(value * 128))

    @property
    def distance(self) -> int:
        """The distance to the object (0 to 32767, the camera's units)."""
        return self._get_property("get_prop_tpd_params", MeasurementParam.DISTANCE)

    @distance.setter
    def distance(self, value: int) -> None:
        self.set_measurement_param(MeasurementParam.DISTANCE, value)

    # ---- picture ------------------------------------------------------------

    def image_param(self, param: ImageParam) -> int:
        """One image-processing property of the picture stream."""
        return self._get_property("get_prop_image_params", ImageParam(param))

    def set_image_param(self, param: ImageParam, value: int) -> None:
        """Sets one image-processing property (ranges in `IMAGE_RANGES`)."""
        self._set_property("set_prop_image_params", ImageParam(param), IMAGE_RANGES, value)

    @property
    def pseudo_color(self) -> PseudoColor:
        """The colour palette of the camera's picture stream."""
        value = ctypes.c_uint8()
        self._call("pseudo_color_get", PIXEL_SELECTOR, ctypes.byref(value))
        return PseudoColor(value.value)

    @pseudo_color.setter
    def pseudo_color(self, value: PseudoColor) -> None:
        if not isinstance(value, PseudoColor):
            raise TypeError("pseudo_color must be a PseudoColor")
        self._call("pseudo_color_set", PIXEL_SELECTOR, int(value))

    def restore_default_properties(self, group: PropertyGroup = PropertyGroup.ALL) -> None:
        """Reloads the camera's default values of a property group (all by default)."""
        self._call("load_prop_default_params", int(PropertyGroup(group)))

    # ---- preview --------------------------------------------------------------

    def start_temperature_output(self) -> None:
        """Switches the lower half of every frame to raw temperatures (what
        `ThermalCamera.start_stream(True)` does after its wait). Frames already
        on their way still carry the picture there."""
        self._call("y16_preview_start", 0, 0)

    def stop_temperature_output(self) -> None:
        """Switches the lower half of the frames back to the picture."""
        self._call("y16_preview_stop", 0)

    def start_preview(self, params: PreviewParams = PreviewParams()) -> None:
        """Starts the camera's preview with the given record."""
        if not isinstance(params, PreviewParams):
            raise TypeError(f"params must be a PreviewParams, not {type(params).__name__}")
        record = _sdk.PreviewStartParams(
            _integer(params.channel, "channel", 0, 255), _integer(params.switch, "switch", 0, 1),
            _integer(params.width, "width", 0, 0xFFFF), _integer(params.height, "height", 0, 0xFFFF),
            _integer(params.fps, "fps", 0, 255), _integer(params.mode, "mode", 0, 255))
        self._call("preview_start", ctypes.byref(record))

    def stop_preview(self, channel: int = 0) -> None:
        """Stops the camera's preview of `channel`."""
        self._call("preview_stop", _integer(channel, "channel", 0, 255))

    # ---- the camera's own temperatures -----------------------------------------

    def _values(self, function: str, count: int, *args: object) -> list[int]:
        out = (ctypes.c_uint16 * count)()
        self._call(function, *args, out)
        return list(out)

    def frame_temperatures(self) -> FrameTemperatures:
        """The hottest and the coldest pixel of the frame, as the camera measures them."""
        v = self._values("tpd_get_max_min_temp_info", 6)
        return FrameTemperatures(CameraTemperature(v[0]), Point(v[1], v[2]), CameraTemperature(v[3]),
                                 Point(v[4], v[5]))

    def point_temperature(self, x: int, y: int) -> CameraTemperature:
        """The temperature of pixel (x, y) of the 256 x 192 temperature image."""
        p = _point((x, y), "point")
        return CameraTemperature(self._values("tpd_get_point_temp_info", 1, _sdk.TpdPoint(p.x, p.y))[0])

    def _region(self, function: str, start: Point | tuple[int, int],
                end: Point | tuple[int, int]) -> RegionTemperatures:
        a, b = _point(start, "start"), _point(end, "end")
        if b.x < a.x:
            raise ValueError(f"end x ({b.x}) must not be left of start x ({a.x})")
        line = _sdk.TpdLine(_sdk.TpdPoint(a.x, a.y), _sdk.TpdPoint(b.x, b.y))
        v = self._values(function, 7, line)
        return RegionTemperatures(CameraTemperature(v[0]), Point(v[1], v[2]), CameraTemperature(v[3]),
                                  Point(v[4], v[5]), CameraTemperature(v[6]))

    def line_temperatures(self, start: Point | tuple[int, int], end: Point | tuple[int, int]) -> RegionTemperatures:
        """Hottest, coldest and mean temperature along the line from start to end."""
        return self._region("tpd_get_line_temp_info", start, end)

    def rect_temperatures(self, start: Point | tuple[int, int], end: Point | tuple[int, int]) -> RegionTemperatures:
        """Hottest, coldest and mean temperature of the rectangle with corners start and end."""
        return self._region("tpd_get_rect_temp_info", start, end)

    # ---- device information -------------------------------------------------

    def _bytes(self, function: str, size: int, *args: object) -> bytes:
        out = (ctypes.c_uint8 * size)()
        self._call(function, *args, out)
        return bytes(out)

    @property
    def serial_number(self) -> str:
        """The camera's serial number."""
        return _text(self._bytes("get_sn", 64))

    @property
    def part_number(self) -> str:
        """The camera's part number."""
        return _text(self._bytes("get_pn", 64))

    def device_info(self) -> DeviceInfo:
        """Serial and part number, customer ids and the sensor id."""
        identification = self._bytes("get_device_info", 8, 0)
        return DeviceInfo(serial_number=self.serial_number, part_number=self.part_number,
                          customer_main_id=identification[3], customer_sub_id=identification[2],
                          identification=identification, ir_id=self._bytes("ir_read_id", 4))

    # ---- flash reads ----------------------------------------------------------

    def read_flash(self, address: int, length: int) -> bytes:
        """`length` bytes (at most 65535) of the camera's 8 MiB flash from `address`."""
        address = _integer(address, "address", 0, FLASH_SIZE - 1)
        length = _integer(length, "length", 0, min(0xFFFF, FLASH_SIZE - address))
        return self._bytes("spi_read", length, address, length) if length else b""

    def flash_id(self) -> bytes:
        """The flash's 6-byte identification; byte 2 is its maker's JEDEC code."""
        return self._bytes("spi_read_id", 6)

    def read_oem_area(self, product_type: int = 1, length: int = OEM_AREA_BYTES) -> bytes:
        """The OEM area of `product_type` (1 to 5): its first `length` bytes."""
        product_type = _integer(product_type, "product_type", 1, 5)
        length = _integer(length, "length", 1, OEM_AREA_BYTES)
        return self._bytes("oem_read", length, product_type, length)

    def calibration_table(self, table: CalibrationTable) -> npt.NDArray[np.uint16]:
        """The calibration table of the current gain, from the camera's flash."""
        table = CalibrationTable(table)
        out = np.zeros(table.values, dtype=np.uint16)
        self._call(f"get_tpd_{table.value}_array", out.ctypes.data_as(ctypes.POINTER(ctypes.c_uint16)))
        return out

    def calibration_params(self) -> tuple[int, int, int]:
        """The three temperature calibration parameters of the current gain."""
        a, b, c = self._values("get_tpd_calib_param", 3)
        return a, b, c

    # ---- the dangerous ones ---------------------------------------------------

    def dangerous(self, confirm: str) -> DangerousControls:
        """Flash writes, calibration writes and the firmware update, which can
        leave the camera unusable. `confirm` must be `I_UNDERSTAND`."""
        if not isinstance(confirm, str):
            raise TypeError(f"confirm must be the text I_UNDERSTAND, not {type(confirm).__name__}")
        if confirm != I_UNDERSTAND:
            raise ValueError(f"pass confirm={I_UNDERSTAND!r} to write the camera's flash")
        return DangerousControls(self, _CONFIRMED)


# Only `CameraControls.dangerous` holds this, so a `DangerousControls` made
# directly (without the confirmation) is refused.
_CONFIRMED = object()


class DangerousControls:
    """Writes to the camera's flash, its calibration and its firmware. Made
    only by `CameraControls.dangerous(I_UNDERSTAND)`; constructing it
    directly raises TypeError."""

    def __init__(self, controls: CameraControls, key: object = None) -> None:
        if key is not _CONFIRMED:
            raise TypeError("DangerousControls are made by CameraControls.dangerous(I_UNDERSTAND) only")
        self._controls = controls

    def _call(self, name: str, *args: object) -> None:
        self._controls._call(name, *args)

    def erase_flash(self, address: int, sectors: int) -> None:
        """Erases `sectors` 4096-byte sectors from `address` (a sector's start)."""
        address = _integer(address, "address", 0, FLASH_SIZE - SECTOR)
        if address % SECTOR:
            raise ValueError(f"address must start a sector (a multiple of {SECTOR})")
        sectors = _integer(sectors, "sectors", 1, (FLASH_SIZE - address) // SECTOR)
        self._call("spi_erase_sector", address, sectors)

    def write_flash(self, address: int, data: BytesLike) -> None:
        """Programs `data` (bytes-like, 1 to 65535 bytes, ending inside the
        flash) at `address`. Programming only clears bits: erase the sectors
        first."""
        data = _buffer(data, "data")
        address = _integer(address, "address", 0, FLASH_SIZE - 1)
        _integer(len(data), "data length", 1, min(0xFFFF, FLASH_SIZE - address))
        self._call("spi_write", address, len(data), (ctypes.c_uint8 * len(data)).from_buffer_copy(data))

    def write_oem_area(self, product_type: int, data: BytesLike) -> None:
        """Erases the OEM area of `product_type` (1 to 5) and writes `data`
        (bytes-like, 1 to 4096 bytes); the size is checked before the erase."""
        data = _buffer(data, "data")
        product_type = _integer(product_type, "product_type", 1, 5)
        _integer(len(data), "data length", 1, OEM_AREA_BYTES)
        self._call("oem_write", product_type, len(data), (ctypes.c_uint8 * len(data)).from_buffer_copy(data))

    def write_calibration_table(self, table: CalibrationTable, values: npt.ArrayLike) -> None:
        """Writes a calibration table of the current gain to the image
        processor and to the flash: `table.values` whole numbers 0 to 65535
        (NaN, fractions and values out of range raise ValueError)."""
        table = CalibrationTable(table)
        array = _table_values(values, table)
        self._call(f"set_tpd_{table.value}_array", array.ctypes.data_as(ctypes.POINTER(ctypes.c_uint16)))

    def recalibrate_one_point(self, reference: int) -> None:
        """One-point recalibration of the kt/bt correction against a reference temperature (raw)."""
        self._call("tpd_ktbt_recal_1point", _integer(reference, "reference", 0, 0xFFFF))

    def recalibrate_two_point(self, point: int, reference: int) -> None:
        """Point 0 or 1 of a two-point kt/bt recalibration (reference raw)."""
        self._call("tpd_ktbt_recal_2point", _integer(point, "point", 0, 1),
                   _integer(reference, "reference", 0, 0xFFFF))

    def update_firmware(self, image: BytesLike | str | os.PathLike[str]) -> None:
        """Rewrites the camera's firmware with `image` (bytes-like data, or
        the path of a file, of exactly 262144 bytes), verifies it and
        restarts the camera, which then comes back on a new USB address:
        close and open the camera afterwards. The size is checked before
        anything is erased."""
        image = _firmware_image(image)
        self._call("update_fw", (ctypes.c_uint8 * len(image)).from_buffer_copy(image), len(image))
