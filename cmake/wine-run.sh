#!/usr/bin/env bash
# Runs a Windows executable under Wine with Wine's own diagnostics silenced.
export WINEDEBUG=-all
exec wine "$@"
