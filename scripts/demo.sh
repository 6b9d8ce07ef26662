#!/usr/bin/env bash
# The main job: sets up the machine, then analyses a synthetic thermal frame.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
exec .venv/bin/python examples/analyse_synthetic_frame.py "$@"
