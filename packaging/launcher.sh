#!/bin/sh
# Starts the installed game. The program looks for its data in its own
# folder, so it is run from there, found beside this launcher's bin/.
here=$(dirname "$(readlink -f "$0")")
exec "$here/../lib/gravelrun/gravelrun" "$@"
