"""Python bindings for Vorla Thermal Camera SDK"""

import types
import typing

import numpy
import numpy.typing

class ThermalCamera:
    def __init__(self) -> None: ...
    def initialize(self) -> bool: ...
    def get_device_list(self) -> tuple[bool, list[dict[str, int | str]]]: ...
    def open(
        self,
        vid: typing.SupportsInt | typing.SupportsIndex = 3034,
        pid: typing.SupportsInt | typing.SupportsIndex = 22592,
    ) -> bool: ...
    def close(self) -> bool: ...
    def start_stream(
        self,
        enable_temperature_mode: bool = True,
        wait_seconds: typing.SupportsInt | typing.SupportsIndex = 5,
    ) -> bool: ...
    def start_streaming(
        self,
        enable_temperature_mode: bool = True,
        wait_seconds: typing.SupportsInt | typing.SupportsIndex = 5,
    ) -> bool: ...
    def stop_stream(self) -> bool: ...
    def get_camera_info(self) -> tuple[int, int, int]: ...
    def get_raw_frame(self) -> numpy.typing.NDArray[numpy.uint16]: ...
    def is_open(self) -> bool: ...
    def is_streaming(self) -> bool: ...
    def __enter__(self) -> ThermalCamera: ...
    def __exit__(
        self,
        arg0: type[BaseException] | None,
        arg1: BaseException | None,
        arg2: types.TracebackType | None,
        /,
    ) -> None: ...
    def capture_frame(
        self,
    ) -> tuple[numpy.typing.NDArray[numpy.uint16], numpy.typing.NDArray[numpy.uint8]]: ...
    def get_temperature_stats(
        self, arg0: numpy.typing.ArrayLike, /
    ) -> dict[str, float]: ...
    def find_hotspot(
        self, arg0: numpy.typing.ArrayLike, /
    ) -> tuple[tuple[int, int], float]: ...

class TemperatureProcessor:
    @staticmethod
    def temp_to_celsius(arg0: typing.SupportsInt | typing.SupportsIndex, /) -> float: ...
    @staticmethod
    def get_point_temp(
        arg0: numpy.typing.ArrayLike,
        arg1: typing.SupportsInt | typing.SupportsIndex,
        arg2: typing.SupportsInt | typing.SupportsIndex,
        /,
    ) -> tuple[bool, float]: ...
    @staticmethod
    def get_rect_temp(
        arg0: numpy.typing.ArrayLike,
        arg1: typing.SupportsInt | typing.SupportsIndex,
        arg2: typing.SupportsInt | typing.SupportsIndex,
        arg3: typing.SupportsInt | typing.SupportsIndex,
        arg4: typing.SupportsInt | typing.SupportsIndex,
        /,
    ) -> tuple[bool, float, float, float]: ...

def temp_to_celsius(arg0: typing.SupportsInt | typing.SupportsIndex, /) -> float: ...
