#!/bin/sh
# fetchmail's delivery for the comparison: the message into a file of its own, fsync'd.
f=$(mktemp "$1/m.XXXXXXXX") && cat > "$f" && ${MDA_SYNC:-sync} "$f"
