#!/usr/bin/env bash
# Runs the setup program of `make windows` as a user would, in a Wine prefix made just for
# it (its own HOME, so Wine's desktop is a folder of the test's; no winemenubuilder, so
# nothing reaches the machine's menus):
#   1. a silent install: the files, the two shortcuts and what they start, the entry in
#      Apps and its values, no start at login;
#   2. the installed program runs (/health, a generation through a stand-in llama-server);
#   3. a second setup over the running engine, with /AUTOSTART=1: the old engine and its
#      child have ended before the program's file is replaced, a new engine runs, and the
#      start at login is on;
#   4. a silent uninstall: the engine stopped, the program, the shortcuts, the start at
#      login and the entry gone, the downloaded AI kept;
#   5. an install and a silent uninstall with /DELETEDATA=1: the AI is gone too.
#   windows-setup-test.sh SETUP_EXE STAND_IN_SERVER_EXE
# Runs in a private network namespace when it can, so the fixed ports never collide.
set -euo pipefail
setup=$(realpath -m "$1") stand_in=$(realpath -m "$2")
[ -f "$setup" ] || { echo "no setup at $setup: run make windows first" >&2; exit 1; }

. "$(dirname "$0")/wine-settings.sh"
in_private_network "$0" "$@"
tmp=$(mktemp -d /tmp/ombrix-setup-test-XXXXXX)
engine_pid=""
cleanup() {
  [ -n "$engine_pid" ] && kill -9 "$engine_pid" 2>/dev/null
  wineserver -k 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
step() { echo "windows-setup-test: $*"; }

export HOME=$tmp/home
mkdir -p "$HOME/Desktop" "$tmp/child"
wine_settings "$tmp/prefix"
WINEDLLOVERRIDES="$WINEDLLOVERRIDES;winemenubuilder.exe=d"
make_wine_prefix

# Windows paths of this prefix, and where they are on this machine.
win_var() { wine cmd /c echo "%$1%" 2>/dev/null | tr -d '\r'; }
unix_path() { winepath -u "$1" 2>/dev/null; }
local_win=$(win_var LOCALAPPDATA)
install_win="$local_win\\Programs\\Ombrix AI Engine"
install=$(unix_path "$install_win")
data=$(unix_path "$local_win\\OmbrixAI")
start_menu=$(unix_path "$(win_var APPDATA)\\Microsoft\\Windows\\Start Menu\\Programs")
desktop=$HOME/Desktop
exe_win="$install_win\\ombrix-ai-engine.exe"
uninst_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\OmbrixAIEngine'
run_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'

# The engine reads the stand-in's path from its environment; the engines the setup starts
# inherit it. The model file in the default data folder makes it an installed engine.
cp "$stand_in" "$tmp/child/llama-server.exe"
export OMBRIX_AI_LLAMA_BIN="Z:$tmp/child/llama-server.exe"
mkdir -p "$data"
printf gguf >"$data/qwen2.5-1.5b-instruct-q4_k_m.gguf"

# reg_value KEY NAME: the value's data, empty when it is not there.
reg_value() {
  wine reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' |
    sed -n "s/^ *$2 *REG_[A-Z_]* *//p"
}
health() { curl -s -m 2 http://127.0.0.1:8767/health; }
wait_idle() {
  for _ in $(seq 150); do health | grep -q '"state":"idle"' && return 0; sleep 0.2; done
  fail "$1: /health never showed an idle engine: $(health)"
}
# Processes of this prefix whose (Windows) command line matches; other tests may run the
# same programs in prefixes of their own.
pids_here() {
  local pid
  for pid in $(pgrep -f "$1"); do
    tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX" && echo "$pid"
  done
  return 0
}
engine_pids() { pids_here 'ombrix-ai-engine\.exe'; }
child_pids() { pids_here 'llama-server\.exe'; }
# lnk_target FILE: the Windows paths a shortcut holds, whichever encoding it stored them in.
lnk_strings() { { strings -a "$1"; strings -a -el "$1"; } | tr -d '\r'; }

step "silent install"
wine "$setup" /S || fail "the silent setup failed ($?)"
for f in ombrix-ai-engine.exe libcurl.dll libarchive.dll LEEME.txt uninstall.exe licenses; do
  [ -e "$install/$f" ] || fail "$f is not in the program folder $install"
done
cmp -s "$install/LEEME.txt" "$(dirname "$0")/../packaging/windows/LEEME.txt" || fail "LEEME.txt differs"
for lnk in "$start_menu/Ombrix AI Engine.lnk" "$desktop/Ombrix AI Engine.lnk"; do
  [ -f "$lnk" ] || fail "no shortcut at $lnk"
  lnk_strings "$lnk" | grep -qiF 'Programs\Ombrix AI Engine\ombrix-ai-engine.exe' ||
    fail "the shortcut $lnk does not start the installed program: $(lnk_strings "$lnk" | head -20)"
  # Without switches, so the panel opens: no -b, no --stop.
  lnk_strings "$lnk" | grep -qE '(^| )(-b|--background|--stop)( |$)' && fail "the shortcut $lnk passes a switch"
done

# The entry in Settings -> Apps.
expect_value() {
  local got
  got=$(reg_value "$uninst_key" "$1")
  [ "$got" = "$2" ] || fail "entry value $1 is '$got', expected '$2'"
}
version=$(basename "$setup" | sed -n 's/^ombrix-ai-engine-\(.*\)-windows-x64-setup\.exe$/\1/p')
expect_value DisplayName "Ombrix AI Engine"
expect_value DisplayVersion "$version"
expect_value Publisher "Ombrix"
expect_value DisplayIcon "$exe_win,0"
expect_value InstallLocation "$install_win"
expect_value UninstallString "\"$install_win\\uninstall.exe\""
expect_value QuietUninstallString "\"$install_win\\uninstall.exe\" /S"
expect_value NoModify 0x1
expect_value NoRepair 0x1
size=$(reg_value "$uninst_key" EstimatedSize)
(( size > 1000 )) 2>/dev/null || fail "EstimatedSize is '$size' (kilobytes), not the program's size"
[ -z "$(reg_value "$run_key" "Ombrix AI Engine")" ] || fail "a silent install turned on the start at login"

step "the installed program runs"
wine "$install/ombrix-ai-engine.exe" -b >"$tmp/engine.out" 2>&1 &
engine_pid=$!
wait_idle "the installed program"
reply=$(curl -s -m 60 -H 'Origin: http://127.0.0.1:4176' -H 'Content-Type: application/json' \
             -d '{"mode":"sound","prompt":"bajo"}' http://127.0.0.1:8767/generate)
grep -q '^{"text":' <<<"$reply" || fail "no generation through the installed program: $reply"
old_child=$(child_pids | head -1)
[ -n "$old_child" ] || fail "the stand-in child is not running after a generation"

step "second setup over the running engine, with /AUTOSTART=1"
wine "$setup" /S /AUTOSTART=1 &
setup_pid=$!
# The old engine is this script's own child: its end is seen the moment it happens. A setup
# that never stops it would leave the wait hanging; past two minutes it is ended here.
( sleep 120; kill -9 "$engine_pid" 2>/dev/null ) &
watchdog=$!
wait "$engine_pid" || true
old_end=$(date +%s.%N)
kill "$watchdog" 2>/dev/null || true
engine_pid=""
wait "$setup_pid" || fail "the setup over a running engine failed"
# Wine may tear the child's Linux process down a moment after Windows saw it end.
for _ in $(seq 50); do kill -0 "$old_child" 2>/dev/null || break; sleep 0.1; done
kill -0 "$old_child" 2>/dev/null && fail "the old engine's llama-server still runs"
replaced=$(stat -c %.9Z "$install/ombrix-ai-engine.exe")
awk -v a="$old_end" -v b="$replaced" 'BEGIN { exit !(b >= a) }' ||
  fail "the program was replaced ($replaced) before the old engine ended ($old_end)"
wait_idle "the engine started again by the setup"
new_engine=$(engine_pids)
[ -n "$new_engine" ] || fail "no engine runs after the upgrade"
[ "$(reg_value "$run_key" "Ombrix AI Engine")" = "\"$exe_win\" -b" ] ||
  fail "/AUTOSTART=1 did not start it at login: '$(reg_value "$run_key" "Ombrix AI Engine")'"

# The uninstaller copies itself to a temporary folder and runs from there; the test waits
# for that copy, whose command line names the program folder (_?=), to end.
uninstall() {
  wine "$install_win\\uninstall.exe" /S "$@" || fail "the silent uninstall failed"
  for _ in $(seq 300); do [ -z "$(pids_here '_\?=')" ] && return 0; sleep 0.2; done
  fail "the uninstaller never ended"
}

step "silent uninstall keeps the data"
uninstall
for pid in $new_engine; do
  for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$pid" 2>/dev/null && fail "the engine still runs after the uninstall"
done
[ -z "$(child_pids)" ] || fail "a llama-server still runs after the uninstall"
[ -e "$install" ] && fail "the program folder is still there: $(ls -A "$install")"
[ -e "$start_menu/Ombrix AI Engine.lnk" ] && fail "the Start menu shortcut is still there"
[ -e "$desktop/Ombrix AI Engine.lnk" ] && fail "the desktop shortcut is still there"
[ -z "$(reg_value "$run_key" "Ombrix AI Engine")" ] || fail "the start at login is still there"
wine reg query "$uninst_key" >/dev/null 2>&1 && fail "the entry in Apps is still there"
[ -f "$data/qwen2.5-1.5b-instruct-q4_k_m.gguf" ] || fail "a silent uninstall deleted the downloaded AI"

step "silent uninstall with /DELETEDATA=1"
wine "$setup" /S || fail "the second install failed"
uninstall /DELETEDATA=1
[ -e "$data" ] && fail "/DELETEDATA=1 kept the data folder"
[ -e "$install" ] && fail "the program folder is still there"
step "the setup installs, upgrades and uninstalls in a clean prefix"
