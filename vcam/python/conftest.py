import os
import sys
from pathlib import Path

# libusb logs the leak warnings that Testbed.leak_warnings() counts only at
# LIBUSB_DEBUG=2 or above; the testbed leaves the level to the user.
os.environ.setdefault("LIBUSB_DEBUG", "2")

sys.path.insert(0, str(Path(__file__).resolve().parent))
