#!/bin/sh
# Stand-in for the system's browser and mail program: records what it was asked to open.
printf '%s\n' "$1" >> "$VELMORA_E2E_OPENED"
