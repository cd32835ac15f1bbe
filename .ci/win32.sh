#!/usr/bin/env bash
# The 32-bit Windows tier (see windows.sh).
exec bash "$(dirname "$0")/windows.sh" win32 "$@"
