#!/bin/sh
# Creates (once) and starts a local instance under var/.
echo "run-local: the daemon is not built yet" >&2
exit 1
