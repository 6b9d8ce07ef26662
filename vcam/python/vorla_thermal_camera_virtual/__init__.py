"""The virtual thermal camera: a model of the Vorla thermal camera behind
umockdev's emulated USB device interface, so that programs using
vorla_thermal_camera (or libusb directly) run unchanged without the camera.

    vorla-virtual-camera run my_app.py [ARGS...]

runs my_app.py with the camera plugged in; see `vorla-virtual-camera --help`.
The ctypes binding of the model itself is `vorla_thermal_camera_virtual.vcam`.
"""

__version__ = "0.1.0"
