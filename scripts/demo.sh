#!/usr/bin/env bash
# The main job: trace a real Windows program and show its file accesses.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
echo "the demo is not built yet" >&2
exit 1
