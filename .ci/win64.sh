#!/usr/bin/env bash
# The 64-bit Windows tier (see windows.sh).
exec bash "$(dirname "$0")/windows.sh" win64 "$@"
