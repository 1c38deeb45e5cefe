#!/bin/sh
# Runs the program that WebDriver starts and records its exit code, which the driver does not tell.
"$QORX_E2E_REAL_PROGRAM" "$@"
code=$?
# Written whole under another name first, so that a reader never sees an empty file.
echo "$code" > "$QORX_E2E_EXIT_FILE.part" && mv "$QORX_E2E_EXIT_FILE.part" "$QORX_E2E_EXIT_FILE"
exit "$code"
