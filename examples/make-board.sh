#!/bin/sh
# Lays out a small, realistic board in DIR: the user file in fixed records
# with its .inf and .ibk companions, CNAMES with .idx, .@@@ and .add, the
# download path list, the main board's path file, the directory list, an
# empty backup directory and a vaultix.cfg whose paths are relative to DIR.
#
#   make-board.sh DIR [USERS] [CONFERENCES] [ARCHIVER]
set -eu
dir=${1:?usage: make-board.sh DIR [USERS] [CONFERENCES] [ARCHIVER]}
users=${2:-40}
conferences=${3:-12}
archiver=${4:-ZIP}
mkdir -p "$dir/MAIN" "$dir/BACKUP"
cd "$dir"

# One record a user, 400 bytes, blank-padded fields as the board writes them.
awk -v n="$users" 'BEGIN {
  split("ALICE BOB CAROL DAVE ERIN FRANK GRACE HEIDI IVAN JUDY", first, " ")
  split("SMITH JONES BROWN TAYLOR WILSON EVANS THOMAS ROBERTS", last, " ")
  split("DALLAS,TX BOSTON,MA DENVER,CO SEATTLE,WA ATLANTA,GA", city, " ")
  for (i = 1; i <= n; i++) {
    name = first[(i - 1) % 10 + 1] " " last[(i * 7 - 1) % 8 + 1]
    rec = sprintf("%-25s%-24s%-12s%-13s%-13s%-8s%03d%05d%-30s",
                  name, city[i % 5 + 1], sprintf("SEC%03d", i * 7 % 120),
                  sprintf("555-%04d", i % 10000), sprintf("555-%04d", (i * 3) % 10000),
                  "12-01-26", (i * 37) % 256, i, "")
    printf "%-400s", rec
  }
}' > MAIN/USERS
# The .inf companion: a header, then 128 bytes of application data a user.
awk -v n="$users" 'BEGIN {
  printf "%-32s", "PCB USERS.INF  V1"
  for (i = 1; i <= n; i++) printf "%-128s", sprintf("MSGS%06dFILES%06d", i * 13 % 999999, i * 5)
}' > MAIN/USERS.inf
# The index kept beside it: 32 bytes a user, name and record number.
awk -v n="$users" 'BEGIN {
  for (i = 1; i <= n; i++) printf "%-25s%07d", sprintf("USER%05d", i), i
}' > MAIN/USERS.ibk

# One CNAMES record a conference: name, paths, flags.
awk -v n="$conferences" 'BEGIN {
  for (i = 0; i < n; i++)
    printf "%-14s%-33s%-33s%-20s", (i == 0 ? "MAIN BOARD" : sprintf("CONF%02d", i)),
           sprintf("C:\\PCB\\MSGS\\CONF%02d", i), sprintf("C:\\PCB\\FILES\\CONF%02d", i), "YNNY"
}' > MAIN/CNAMES
awk -v n="$conferences" 'BEGIN {
  for (i = 0; i < n; i++) printf "%-14s%06d", (i == 0 ? "MAIN BOARD" : sprintf("CONF%02d", i)), i * 100
}' > MAIN/CNAMES.idx
awk -v n="$conferences" 'BEGIN { for (i = 0; i < n; i++) printf "%-64s", sprintf("CONF%02d SECURITY 10", i) }' \
  > MAIN/CNAMES.@@@
awk -v n="$conferences" 'BEGIN { for (i = 0; i < n; i++) printf "%-48s", sprintf("CONF%02d ADD 0", i) }' \
  > MAIN/CNAMES.add

printf 'C:\\PCB\\FILES\\MAIN\\\r\nC:\\PCB\\FILES\\UPLOADS\\\r\nD:\\CDROM\\\r\n' > MAIN/DLPATH.LST
printf 'C:\\PCB\\FILES\\MAIN\\\r\nC:\\PCB\\FILES\\UPLOADS\\\r\n' > MAIN/MAIN.PTH
printf 'C:\\PCB\\FILES\\MAIN\\DIR1     Main files\r\nC:\\PCB\\FILES\\UPLOADS\\DIR2  New uploads\r\n' \
  > MAIN/DIR.LST

# Thirteen entries, one a line, in the order the program reads them.
printf '%s\r\n' BACKUP 'MAIN\USERS' USERS "$archiver" CNAMES 'MAIN\CNAMES' EVENTLOG.TXT \
  DLPATH.LST 'MAIN\DLPATH.LST' MAIN.PTH 'MAIN\MAIN.PTH' DIR.LST 'MAIN\DIR.LST' > vaultix.cfg
