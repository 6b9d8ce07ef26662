"""The monitor's plugins, by module name, imported when the command starts.

Each module has
    add_arguments(parser: argparse.ArgumentParser) -> None
    create(args: argparse.Namespace) -> MonitorPlugin | None
and `create` returns None when none of its options was given. A plugin whose
optional dependency is missing adds its options all the same; `create` then
raises `MissingExtra`, which the command turns into one line naming the
extra to install.
"""
from __future__ import annotations

import argparse
import importlib
from types import ModuleType
from typing import Protocol, cast

from .plugin import MonitorPlugin

__all__ = ["PLUGIN_MODULES", "MissingExtra", "PluginModule", "load_modules", "create_plugins"]

PLUGIN_MODULES: tuple[str, ...] = (
    "vorla_thermal_camera_monitor.log_plugin",
    "vorla_thermal_camera_monitor.record",
    # Recording, the web view, alarms and MQTT join here, one line each.
    "vorla_thermal_camera_monitor.alarms",
    "vorla_thermal_camera_monitor.web",
    "vorla_thermal_camera_monitor.mqtt",
)


class MissingExtra(Exception):
    """A plugin was asked for but its optional dependency is not installed."""

    def __init__(self, option: str, extra: str) -> None:
        self.option, self.extra = option, extra
        super().__init__(f"{option} needs the '{extra}' extra: pip install 'vorla_thermal_camera[{extra}]'")


class PluginModule(Protocol):
    def add_arguments(self, parser: argparse.ArgumentParser) -> None: ...
    def create(self, args: argparse.Namespace) -> MonitorPlugin | None: ...


def load_modules(names: tuple[str, ...] = PLUGIN_MODULES) -> list[PluginModule]:
    modules: list[ModuleType] = [importlib.import_module(name) for name in names]
    return [cast(PluginModule, module) for module in modules]


def create_plugins(modules: list[PluginModule], args: argparse.Namespace) -> list[MonitorPlugin]:
    """The plugins the options asked for, in the order of PLUGIN_MODULES."""
    plugins = []
    for module in modules:
        plugin = module.create(args)
        if plugin is not None:
            plugins.append(plugin)
    return plugins
