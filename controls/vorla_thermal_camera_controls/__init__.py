"""The whole Vorla thermal camera from Python, beside `vorla_thermal_camera`.

    import vorla_thermal_camera as vtc
    from vorla_thermal_camera_controls import CameraControls, Gain, to_celsius

    with vtc.ThermalCamera() as cam:
        controls = CameraControls(cam)
        controls.trigger_shutter()          # flat-field correction before measuring
        controls.emissivity = 0.95
        print(controls.serial_number, controls.point_temperature(128, 96).celsius)

* `CameraControls`: the camera's command set (shutter, measurement settings,
  the camera's own temperatures, device information, pseudo colour, preview,
  defaults, flash reads; writes behind `CameraControls.dangerous`).
* `to_celsius`: a whole frame of raw temperatures to a float32 array of °C.
* `FrameReader`: frames with the moment each arrived and the frames missed before it.
* `StreamReader`: frames that raise `CameraGone` when the camera left, instead
  of empty arrays.
* `ReconnectingStream`: frames and events (`StreamEvent`) of a camera that is
  unplugged, reset or hangs: it waits for it, reopens it, restarts the stream
  and puts back the `CameraSettings`.
* `set_sdk_log`: the SDK's error log on standard output.
* `set_bandwidth_factor`: a smaller stream on a crowded USB controller.
* `vorla-thermal-doctor` (or `python -m vorla_thermal_camera_controls.doctor`):
  why the camera does not open.

Failures raise `SdkError` subclasses carrying the SDK's result code.
"""
from .bandwidth import bandwidth_factor, set_bandwidth_factor
from .controls import I_UNDERSTAND, CameraControls, DangerousControls
from .conversion import temperature_half, to_celsius
from .errors import *  # noqa: F403 - the exception hierarchy is part of the surface
from .errors import __all__ as _errors
from .frames import FrameArrival, FrameReader, TimedFrame, last_frame_arrival
from .records import *  # noqa: F403
from .records import __all__ as _records
from .events import CameraBack, CameraWentAway, StreamEvent, StreamStalled, StreamStarted, StreamStopped
from .reconnect import ReconnectingStream
from .sdk_log import set_sdk_log
from .settings import CameraSettings
from .stream import NotStreamingError, StreamReader, stream_condition

__all__ = ["CameraControls", "DangerousControls", "I_UNDERSTAND", "to_celsius", "temperature_half",
           "FrameArrival", "FrameReader", "TimedFrame", "last_frame_arrival", "set_sdk_log",
           "set_bandwidth_factor", "StreamReader", "NotStreamingError", "stream_condition",
           "ReconnectingStream", "CameraSettings", "StreamEvent", "StreamStarted", "CameraWentAway",
           "CameraBack", "StreamStalled", "StreamStopped", "bandwidth_factor", *_errors, *_records]
