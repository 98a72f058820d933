#!/bin/sh
# Checks that includes between our folders follow the layers (ARCHITECTURE.md):
# each folder may include only the folders listed for it.
set -e
cd "$(dirname "$0")/.."
status=0
check() { # folder, the folders it may include
  folder=$1; shift
  allowed=" $folder $* "
  for used in $(grep -rho '#include "[a-z_]*/' "$folder" | sed 's/#include "//; s/\///' | sort -u); do
    case "$allowed" in
      *" $used "*) ;;
      *) echo "$folder/ includes $used/, against the layers:"; grep -rn "#include \"$used/" "$folder"; status=1 ;;
    esac
  done
}
check base
check digest base
check lists base digest
check runs base digest lists
check toolkit base
check ui base digest lists runs toolkit
check commands base digest lists runs toolkit ui
check bench base digest lists runs toolkit ui
check fuzz base digest lists
check desktop ui
check tests base digest lists runs toolkit ui commands support
[ $status -eq 0 ] && echo "includes follow the layers"
exit $status
