#!/bin/bash
# Which KDE Plasma the desktop test meets: prints its major version (5 on
# Debian 12, 6 on Debian 13), from the installed plasma-workspace, else from
# the one the package lists offer.
#
#   plasma-version.sh             installed, else offered
#   plasma-version.sh installed   only what is installed (exit 1 if none)
set -u
major() { # "4:6.3.6-2" → 6
    local v=${1#*:}
    v=${v%%.*}
    [[ $v =~ ^[0-9]+$ ]] && echo "$v"
}
v=$(dpkg-query -W -f='${db:Status-Status} ${Version}' plasma-workspace 2>/dev/null)
case $v in
"installed "*) major "${v#installed }" && exit 0 ;;
esac
[ "${1-}" = installed ] && exit 1
v=$(apt-cache policy plasma-workspace 2>/dev/null | sed -n 's/^ *Candidate: //p')
[ -n "$v" ] && [ "$v" != "(none)" ] && major "$v"
