"""python -m vorla_thermal_camera_monitor: the same as vorla-thermal-monitor."""
import sys

from .cli import main

sys.exit(main())
