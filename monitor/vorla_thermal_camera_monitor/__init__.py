"""The thermal camera as a service: `vorla-thermal-monitor` runs a
reconnecting stream headless, logs one line per event, keeps per-second
figures and hands frames and events to its plugins (`plugin.py`,
`plugins.py`)."""

__version__ = "0.1.0"
