#!/bin/bash
# Writes "<pid> <wall-clock seconds>" into the file named by the first argument, then becomes the
# command that follows, so that the process id and the moment of exec are those of that command.
stamp=$1
shift
printf '%s %s\n' "$$" "$EPOCHREALTIME" > "$stamp"
exec "$@"
