#!/bin/sh
# Writes the seed corpus of each fuzz target into fuzz/corpus/<target>/: the
# inputs of the unit tests, and for the console the screens the runs draw.
# The files are kept in the repository; run this again after changing it.
set -eu
cd "$(dirname "$0")/corpus"

# Raw bytes by number; a 16-bit number (low byte first); a text as its
# length byte and the bytes that printf makes of a format.
# shellcheck disable=SC2059
bytes() { for value; do printf "\\$(printf %o $((value & 255)))"; done; }
number() { bytes $(($1 & 255)) $((($1 >> 8) & 255)); }
text() {
  # shellcheck disable=SC2059
  printf -- "$1" >text.tmp
  bytes "$(wc -c <text.tmp)"
  cat text.tmp
}
repeat() { printf "%$2s" "" | tr ' ' "$1"; }
# A printf format of N times the escape E, such as \315.
repeat_escape() {
  k=0
  while [ "$k" -lt "$2" ]; do
    printf '%s' "$1"
    k=$((k + 1))
  done
}

# seed TARGET NAME: standard input becomes the seed.
seed() {
  mkdir -p "$1"
  cat >"$1/$2"
}

lines_from() {
  i=$1
  while [ "$i" -le 13 ]; do
    printf 'e%d\r\n' "$i"
    i=$((i + 1))
  done
}

rm -rf config_reader_fuzz command_line_fuzz event_log_fuzz console_fuzz zip_reader_fuzz

# The configuration reader: the cases of its unit tests.
t=config_reader_fuzz
lines_from 1 | seed $t thirteen-lines
{ lines_from 1 | head -c -2; } | seed $t no-last-line-end
{ printf ' \t a b \t  \r\n\t x\t\r\n'; lines_from 3; } | seed $t blanks-and-tabs
{ printf '\r\n    \r\n'; lines_from 3; } | seed $t empty-lines
{ printf 'C:\\BAK,USERS\r\n'; lines_from 3; } | seed $t comma
{ printf '" a, b "\r\n'; lines_from 2; } | seed $t quoted-comma
{ printf '   "a"   ,b\r\n'; lines_from 3; } | seed $t blanks-around-quotes
{ printf '"a"b\r\n'; lines_from 3; } | seed $t text-after-quote
{ printf '"a\r\nb"\r\n'; lines_from 2; } | seed $t quoted-line-end
{ printf '\t"a b" c\r\n\t"a b\r\n'; lines_from 3; } | seed $t quote-after-tab
{ printf 'a\rb\r'; lines_from 3; } | seed $t carriage-returns
{ printf 'a\r\r\n'; lines_from 3; } | seed $t second-carriage-return
{ printf 'a\n\rb\r\n'; lines_from 2; } | seed $t line-feed-then-return
printf 'e1\ne2\ne3\ne4\ne5\ne6\ne7\ne8\ne9\ne10\ne11\ne12\ne13\n' | seed $t line-feeds
{ printf 'a\000b\r\n"c\000d"\r\n'; lines_from 3; } | seed $t nul-bytes
{ lines_from 1; printf '\032more\r\n'; } | seed $t ctrl-z-after
{ printf 'e1\r\nab\032c\r\n'; lines_from 3; } | seed $t ctrl-z-inside
{ printf '"ab\032c"\r\n'; lines_from 2; } | seed $t ctrl-z-quoted
{ lines_from 1; printf '"unclosed,\001\r\n\r\n'; } | seed $t after-thirteenth
{ lines_from 1 | head -n 12; printf '"e13'; } | seed $t quoted-last-entry
lines_from 2 | seed $t twelve-lines
{ repeat x 300; printf '\r\n'; lines_from 2; } | seed $t long-entry
{ repeat b 4095; printf '\r\n'; lines_from 2; } | seed $t line-end-across-reads
printf 'C:\\BACKUP\r\nC:\\PCB\\MAIN\\USERS\r\nUSERS\r\nZIP\r\nCNAMES\r\nC:\\PCB\\MAIN\\CNAMES\r\nC:\\PCB\\EVENTLOG\r\nDLPATH.LST\r\nC:\\PCB\\DLPATH.LST\r\nMAIN.PTH\r\nC:\\PCB\\MAIN\\MAIN.PTH\r\nDIR.LST\r\nC:\\PCB\\DIR.LST\r\n' |
  seed $t board

# The interpreter's line parser: its unit tests and the lines a run hands it.
t=command_line_fuzz
n=0
while IFS= read -r line; do
  n=$((n + 1))
  printf '%s' "$line" | seed $t "line-$n"
done <<'LINES'
dupekit a b
dupekit a b  > NUL
> out dupekit a
dupekit a>>log b
sort<in>>out
x > a > b
cmd	arg 
cmd a;b $(touch X) && `q` "x y" |
cmd >
cmd >> > x
cmd > < x
dupekit C:\PCB\MAIN\USERS C:\BACKUP\USERS > NUL
pkzip -ex C:\BACKUP\03-07-94 C:\BACKUP\USERS.inf > nul
arj a C:\BACKUP\03-07-94 C:\BACKUP\CNAMES.@@@ 
del C:\BACKUP\CNAMES.idx  > NUL
       dupekit C:\PCB\DIR.LST C:\BACKUP\DIR.LST
LINES

# The event log: the files of its unit tests.
t=event_log_fuzz
printf 'old\r\n' | seed $t no-ctrl-z
printf 'old\r\n\032' | seed $t ctrl-z-last
printf 'ab\032cd\032ef' | seed $t short-with-ctrl-z
{ repeat x 72; printf '\032'; repeat x 127; } | seed $t ctrl-z-first-of-tail
{ repeat x 71; printf '\032'; repeat x 128; } | seed $t ctrl-z-before-tail
{
  for day in 05 06; do
    printf '      Vaultix utility used in event on 03-%s-1994 at 02:15:07\r\n' $day
    printf '      Archived all User and Cnames files to backup          \r\n'
    printf '      Archived Dlpath, Dir.lst & main.pth files to backup   \r\n'
    printf '%60s\r\n' ''
  done
  printf '\032'
} | seed $t two-records

# The console: a flags byte (1 stream mode, 2 display), the size (25 by 80
# for zeros), then operations.
clear() { bytes 0; }
move() { bytes 1; number "$1"; number "$2"; }
colours() { bytes 2; number "$1"; number "$2"; }
print() { bytes 3; text "$1"; }
print_line() { bytes 4; text "$1"; }
viewport() { bytes 5; number "$1"; number "$2"; }
char() { bytes 6; number "$1"; }
# run_command: the number of output pieces, then each piece as a text.
run_command() {
  bytes 7 $#
  for piece; do text "$piece"; done
}
system_write() { bytes 8; text "$1"; }

t=console_fuzz
{
  bytes 2 0 0
  clear
  colours 3 0
  move 8 2
  char 201
  print "$(repeat_escape '\315' 75)"
  char 187
  move 9 1
  print ' '
  char 186
  print '       Files will be backed up using todays date as file name: '
  colours 15 0
  print_line '03-07-94'
  colours 3 0
  move 9 78
  print_line '\272'
  move 10 2
  print_line '\310'
  move 10 78
  print_line '\274'
  move 10 3
  print "$(repeat_escape '\315' 75)"
  move 20 1
  char 205
  print "$(repeat_escape '\315' 77)"
  viewport 11 19
  colours 15 0
  # shellcheck disable=SC1003
  print_line '         Now copying User file to back up directory C:\\BACKUP\\'
  run_command 'copied\r\n'
  colours 3 0
  print_line '             Now archiving User file to C:\\BACKUP\\03-07-94'
  run_command '\033[1;32mAdding: USERS\033[0m\r\n' 'done\r\n'
  colours 7 0
  print_line '                 Deleting the backup C:\\BACKUP\\USERS'
  run_command
  print_line ''
} | seed $t archive-frame
{
  bytes 2 0 0
  clear
  viewport 12 22
  colours 11 0
  print_line "$(repeat '=' 80)"
  print_line "$(repeat - 81)"
  print "$(repeat ' ' 20)"
  print "$(repeat a 61)"
  print "$(repeat ' ' 20)"
  print "$(repeat b 60)"
  print_line ''
  colours 12 0
  move 22 1
  print_line 'bottom row'
} | seed $t copy-only-and-fit-rule
{
  bytes 2 0 0
  k=1
  while [ $k -le 25 ]; do
    move $k 1
    print "row $k"
    k=$((k + 1))
  done
  viewport 11 19
  move 8 1
  move 20 1
  move 25 1
  print_line 'on row 25'
  viewport 12 22
  clear
  move 25 80
  print 'x'
  print 'y'
} | seed $t viewport-rows
{
  bytes 2 0 0
  colours 15 0
  colours 31 0
  colours 7 9
  colours 32 0
  colours 7 16
  colours -1 0
  char 205
  char 256
  char -1
  move 0 1
  move 300 1
  viewport 5 3
  viewport 1 26
} | seed $t illegal-calls
{
  bytes 2 0 0
  viewport 11 19
  move 19 70
  print 'mid'
  run_command
  run_command '\033[25;1H'
  print_line 'after the command'
  run_command '\033[2J\033[H' 'x\ty\r\n\033[5;10r\033[10;1H\n\n\n' '\033[?1049hwide \344\275\240 \033[7mrev\033[27m'
  print '\007\t\013\014\034\035\036\037'
  move 15 80
  print '\034\034\035\035\036\036\037\037\tend\r\n\n'
} | seed $t commands-and-control-codes
{
  bytes 1 0 0
  clear
  print_line 'abc'
  viewport 5 3
  print "$(repeat c 79)"
  print 'de'
  print '\tx\r\ny\013z\014'
  run_command 'command output\r\n'
  system_write '\r\nIllegal function call in module VAULTIX  at address 0000:0000\r\n'
} | seed $t stream-mode
{
  bytes 2 0 0
  viewport 11 19
  move 25 10
  system_write '\r\nFile not found in module VAULTIX  at address 1A2B:0042\r\n'
  move 19 75
  system_write 'long text past the end of the row\n'
} | seed $t error-report
# Found by fuzzing: a character split across two reads of a command's
# output, malformed UTF-8 read in two pieces, a control sequence of more
# parameters than the emulator holds, and C1 control codes in UTF-8.
{
  bytes 0 0 0
  run_command 'x\342' '\225\220y'
} | seed $t split-character
{
  bytes 2 0 0
  run_command 'A' '\305\001A'
} | seed $t malformed-character
{
  bytes 0 0 0
  run_command '\033[:::;:::::;:::::;1\003'
} | seed $t many-parameters
{
  bytes 0 0 0
  run_command '\033\276[:::;:::::;:::::;2\003'
} | seed $t many-parameters-after-a-byte
{
  bytes 2 0 0
  run_command '\302\200' 'x\302' '\205y'
} | seed $t c1-control

# The ZIP reader: one stored entry "A.TXT" holding "hello" and a line end,
# as pkzip writes it, with a data descriptor as a streaming tool writes it,
# and with an archive comment.
t=zip_reader_fuzz
long() { number $(($1 & 65535)); number $(($1 >> 16)); }
zip_entry() {  # FLAGS: the local header, the data and any descriptor
  bytes 80 75 3 4 20 0; number "$1"; bytes 0 0 0 0 33 0
  if [ "$1" -eq 8 ]; then long 0; long 0; long 0; else long 0x363a3020; long 6; long 6; fi
  number 5; number 0; printf 'A.TXThello\n'
  if [ "$1" -eq 8 ]; then bytes 80 75 7 8; long 0x363a3020; long 6; long 6; fi
}
zip_directory() {  # FLAGS DIRECTORY_OFFSET COMMENT
  bytes 80 75 1 2 63 0 20 0; number "$1"; bytes 0 0 0 0 33 0
  long 0x363a3020; long 6; long 6; number 5; number 0; number 0; number 0; number 0; long 32; long 0
  printf 'A.TXT'
  bytes 80 75 5 6 0 0 0 0 1 0 1 0; long 51; long "$2"; number ${#3}; printf '%s' "$3"
}
{ zip_entry 0; zip_directory 0 41 ''; } | seed $t stored-entry
{ zip_entry 8; zip_directory 8 57 ''; } | seed $t data-descriptor
{ zip_entry 0; zip_directory 0 41 'day'; } | seed $t comment
: | seed $t empty
rm -f text.tmp
