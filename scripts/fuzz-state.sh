#!/usr/bin/env bash
# Fuzzes the plug-in's saved-state block alone; scripts/fuzz.sh runs it with the other targets.
#
# Usage: scripts/fuzz-state.sh [seconds]          (default 120)
# The environment variables of scripts/fuzz.sh apply.
set -euo pipefail

seconds="${1:-120}"
exec "$(dirname "${BASH_SOURCE[0]}")/fuzz.sh" "$seconds" state
