"""Example programs of the Vorla thermal camera, each runnable as

    python -m vorla_thermal_camera_controls.examples.NAME [--help]

from the installed wheel (or as `python examples/NAME.py` in the source tree):

* camera_controls        shutter, emissivity, range and the camera's own temperatures
* stream_hottest_point   stream and print the hottest point of each frame
* thermal_snapshot       stream, print statistics, save a heat map (extra: examples)
* record                 record raw temperature frames to a .npz file
* live_view              a live window (extra: live, and a display)
* analyse_synthetic_frame  the analysis calls on a made-up frame, no camera
"""
