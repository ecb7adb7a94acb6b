#!/usr/bin/env bash
# quarn_run's Wine benchmark, given the win64 tree: the delay from a record's
# publication to its arrival at a reader of quarn_run --follow.
set -euo pipefail
tree=$1
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
"$here/scripts/wine-run" "$tree/bin/follow_latency.exe" </dev/null
