"""Exceptions of the camera controls.

Every SDK call that fails raises a subclass of `SdkError` that carries the
SDK's result code (`.code`, -1 to -26), its meaning (`.meaning`) and the C
function that returned it (`.function`). A call made while no camera is open
raises `CameraNotOpenError` before anything is sent. Arguments out of range
raise `ValueError` (or `TypeError`), also before anything is sent.
"""
from __future__ import annotations

__all__ = [
    "CameraError", "CameraNotOpenError", "CameraGone", "SdkError",
    "ParameterError", "UvcInitError", "DeviceListError", "CameraNotFoundError", "DescriptorError",
    "OpenError", "DeviceDescriptorError", "AlreadyOpenError", "NoStreamFormatError",
    "NoCallbackError", "StreamStartError", "FrameTimeoutError", "TransportNotRegisteredError",
    "TransportTypeError", "ControlTransferError", "CommandFailedError", "LongReadSizeError",
    "ResetError", "ClearHaltError", "UnsupportedCommandError", "I2cTransferError", "I2cOpenError",
    "I2cReadError", "I2cWriteError", "I2cNoMemoryError", "DeviceReportedError",
    "error_for_code", "MEANINGS",
]


class CameraError(Exception):
    """Base of every camera failure this package raises."""


class CameraNotOpenError(CameraError):
    """The camera object given to the controls has no open camera."""


class CameraGone(CameraError):
    """The camera left the bus, was reset, or stopped answering: not a
    camera that merely has no frame yet. `.reason` says which, in words."""

    reason: str

    def __init__(self, reason: str) -> None:
        self.reason = reason
        super().__init__(f"the camera is gone: {reason}")


class SdkError(CameraError):
    """An SDK function returned a negative result code."""

    code: int
    meaning: str
    function: str

    def __init__(self, code: int, function: str) -> None:
        self.code = code
        self.meaning = MEANINGS.get(code, "unknown result code")
        self.function = function
        super().__init__(f"{function} failed with {code}: {self.meaning}")


# The SDK's result codes, each with its fixed meaning.
MEANINGS: dict[int, str] = {
    -1: "parameter error, or the command failed",
    -2: "the UVC context could not be initialised",
    -3: "the USB device list could not be read",
    -4: "no matching camera was found",
    -5: "the camera's descriptors could not be parsed",
    -6: "the camera could not be opened",
    -7: "the USB device descriptor could not be read",
    -8: "this camera is already open",
    -9: "no stream format matches the requested format, size and rate",
    -10: "the frame-callback record has no function",
    -11: "streaming could not be started",
    -12: "no frame arrived within the wait budget",
    -13: "the command transports are not registered",
    -14: "unknown transport type",
    -15: "a USB control transfer failed or moved fewer bytes than asked",
    -16: "the camera reported a command error, or did not finish the command in time",
    -17: "a long command read asked for more than 248 bytes",
    -18: "the USB device reset failed",
    -19: "clearing the stalled video endpoint failed",
    -20: "the command is not supported by this camera",
    -21: "the I2C transfer request was refused by the system",
    -22: "the I2C device node could not be opened",
    -23: "an I2C register read failed",
    -24: "an I2C register write failed",
    -25: "no memory for an I2C write buffer",
    -26: "the camera reported a failed operation, or a check of returned data failed",
}


class ParameterError(SdkError):
    """-1: a parameter the SDK refused, or the generic failure of a command."""


class UvcInitError(SdkError):
    """-2: the UVC context could not be initialised."""


class DeviceListError(SdkError):
    """-3: the USB device list could not be read."""


class CameraNotFoundError(SdkError):
    """-4: no matching camera was found."""


class DescriptorError(SdkError):
    """-5: the camera's descriptors could not be parsed."""


class OpenError(SdkError):
    """-6: the camera could not be opened."""


class DeviceDescriptorError(SdkError):
    """-7: the USB device descriptor could not be read."""


class AlreadyOpenError(SdkError):
    """-8: this camera is already open."""


class NoStreamFormatError(SdkError):
    """-9: no stream format matches the request."""


class NoCallbackError(SdkError):
    """-10: the frame-callback record has no function."""


class StreamStartError(SdkError):
    """-11: streaming could not be started."""


class FrameTimeoutError(SdkError):
    """-12: no frame arrived within the wait budget."""


class TransportNotRegisteredError(SdkError):
    """-13: the command transports are not registered (no camera was opened)."""


class TransportTypeError(SdkError):
    """-14: unknown transport type."""


class ControlTransferError(SdkError):
    """-15: a USB control transfer failed (the camera is gone, or stalled it)."""


class CommandFailedError(SdkError):
    """-16: the camera reported a command error or did not finish in time."""


class LongReadSizeError(SdkError):
    """-17: a long command read asked for more than 248 bytes."""


class ResetError(SdkError):
    """-18: the USB device reset failed."""


class ClearHaltError(SdkError):
    """-19: clearing the stalled video endpoint failed."""


class UnsupportedCommandError(SdkError):
    """-20: the command is not supported by this camera."""


class I2cTransferError(SdkError):
    """-21: the I2C transfer request was refused by the system."""


class I2cOpenError(SdkError):
    """-22: the I2C device node could not be opened."""


class I2cReadError(SdkError):
    """-23: an I2C register read failed."""


class I2cWriteError(SdkError):
    """-24: an I2C register write failed."""


class I2cNoMemoryError(SdkError):
    """-25: no memory for an I2C write buffer."""


class DeviceReportedError(SdkError):
    """-26: the camera reported a failed operation, or returned data failed a check."""


_BY_CODE: dict[int, type[SdkError]] = {
    -1: ParameterError, -2: UvcInitError, -3: DeviceListError, -4: CameraNotFoundError,
    -5: DescriptorError, -6: OpenError, -7: DeviceDescriptorError, -8: AlreadyOpenError,
    -9: NoStreamFormatError, -10: NoCallbackError, -11: StreamStartError, -12: FrameTimeoutError,
    -13: TransportNotRegisteredError, -14: TransportTypeError, -15: ControlTransferError,
    -16: CommandFailedError, -17: LongReadSizeError, -18: ResetError, -19: ClearHaltError,
    -20: UnsupportedCommandError, -21: I2cTransferError, -22: I2cOpenError, -23: I2cReadError,
    -24: I2cWriteError, -25: I2cNoMemoryError, -26: DeviceReportedError,
}


def error_for_code(code: int, function: str) -> SdkError:
    """The exception for a negative SDK result `code` returned by `function`."""
    return _BY_CODE.get(code, SdkError)(code, function)
