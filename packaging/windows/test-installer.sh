#!/usr/bin/env bash
# The Windows installer under Wine, in a private prefix: an older version, then
# this one over it and again over itself, all silent; every registry value,
# file and the shortcut read back; the context-menu command run on a file; the
# refusal while lumvane.exe runs; the Japanese pages driven by hand, without
# and with a WebView2 Runtime registered, and the context-menu command run
# again with that runtime (the recording stand-in of the Windows tests) up to
# the page's startup state and the window's close; then the silent uninstall,
# after which the prefix holds exactly what it held before. Screenshots of
# the pages go to $LUMVANE_SHOTS (default: the build's installer-shots/).
# Usage: test-installer.sh SETUP.exe PROBE.exe lumvane.exe lumvane.nsi setup.ico EmbeddedBrowserWebView.dll
# Needs a display (scripts/test-win.sh runs ctest under Xvfb) and jq.
set -uo pipefail
setup=$(realpath "$1") probe=$(realpath "$2") exe=$(realpath "$3") script=$(realpath "$4") icon=$(realpath "$5")
recording_runtime=$(realpath "$6")
version=$(basename "$setup" .exe)
version=${version#LumvaneSetup-}
shots=${LUMVANE_SHOTS:-$(dirname "$setup")/installer-shots}
mkdir -p "$shots"

export LANG=C.UTF-8 WINEDEBUG=-all WINEARCH=win64 WINEDLLOVERRIDES="mscoree,mshtml="
# The runtime is found the way an installed one is, never through the variable.
unset WEBVIEW2_BROWSER_EXECUTABLE_FOLDER
WINEPREFIX=$(mktemp -d /tmp/lumvane-installer-wine.XXXXXX)
export WINEPREFIX
work=$(mktemp -d /tmp/lumvane-installer-test.XXXXXX)
cleanup() {
  wineserver -k 2>/dev/null || true
  rm -rf "$WINEPREFIX" "$work"
}
trap cleanup EXIT

passed=0 failed=0
check() {  # check DESCRIPTION COMMAND...
  local what=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
    echo "ok - $what"
  else
    failed=$((failed + 1))
    echo "not ok - $what"
  fi
}
equal() {  # equal ACTUAL EXPECTED
  [ "$1" = "$2" ] && return 0
  printf '    got:      %s\n    expected: %s\n' "$1" "$2"
  return 1
}
finish() {
  echo "$passed passed, $failed failed"
  [ "$failed" = 0 ]
  exit
}

wine wineboot -i >/dev/null 2>&1
wineserver -w

winpath() { wine winepath -w "$1" 2>/dev/null | tr -d '\r'; }
unixpath() { wine winepath -u "$1" 2>/dev/null | tr -d '\r'; }
local_appdata=$(wine cmd /c echo %LOCALAPPDATA% 2>/dev/null | tr -d '\r')
instdir="$local_appdata\\Programs\\Lumvane"
instdir_unix=$(unixpath "$instdir")
appdata=$(wine cmd /c echo %APPDATA% 2>/dev/null | tr -d '\r')
shortcut="$appdata\\Microsoft\\Windows\\Start Menu\\Programs\\Lumvane.lnk"
shortcut_unix=$(unixpath "$shortcut")
temp_unix=$(realpath "$(unixpath "$(wine cmd /c echo %TEMP% 2>/dev/null | tr -d '\r')")")
temp_relative=${temp_unix#"$WINEPREFIX/drive_c/users/"}
menu_key='HKCU\Software\Classes\*\shell\Lumvane'
uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Lumvane'

# What the user's part of the prefix holds: every file, and the keys the
# installer writes under.
snapshot() {
  # The uninstaller runs from a copy in %TEMP% (NSIS's way of deleting
  # itself), checked on its own below.
  (cd "$WINEPREFIX/drive_c/users" && find . -path "./$temp_relative" -prune -o -print | sort)
  wine reg query 'HKCU\Software\Classes\*' /s 2>/dev/null | tr -d '\r'
  wine reg query 'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s 2>/dev/null | tr -d '\r'
}
snapshot >"$work/before"

# One value of a key as `reg query` shows it (REG_SZ text, REG_DWORD 0x…).
# Wine's reg writes text beyond ASCII only to a terminal, so it gets one; its
# cursor codes are dropped.
value() {  # value KEY NAME ("" for the default value)
  local name=${2:-(Default)}
  script -qec "stty cols 4000; wine reg query '$1'" /dev/null 2>/dev/null | sed 's/\x1b\[?25[lh]//g' | tr -d '\r' |
    awk -v name="$name" 'index($0, "    " name "    REG_") == 1 { sub(/^    [^ ].*    REG_[A-Z_]+    /, ""); print; exit }'
}
run_silent() {  # run_silent PROGRAM ARGS...; prints the exit code
  wine "$@" >/dev/null 2>&1
  echo $?
}

# --- silent installs: older, this version over it, this version again ----------------
older="$work/LumvaneSetup-1.7.0.exe"
makensis -V1 -DVERSION=1.7.0 "-DEXE=$exe" "-DICON=$icon" "-DOUTFILE=$older" "$script" >/dev/null
check "the older version installs silently" equal "$(run_silent "$older" /S)" 0
check "the older version is registered" equal "$(value "$uninstall_key" DisplayVersion)" 1.7.0
check "$version installs silently over the older one" equal "$(run_silent "$setup" /S)" 0
check "$version installs silently over itself" equal "$(run_silent "$setup" /S)" 0

# --- what the install left ----------------------------------------------------------
check "lumvane.exe is the built program" cmp -s "$instdir_unix/lumvane.exe" "$exe"
check "the uninstaller is in place" test -f "$instdir_unix/uninstall.exe"
check "the install folder holds only those two" equal "$(ls "$instdir_unix" | tr '\n' ' ')" "lumvane.exe uninstall.exe "
check "the Start menu shortcut exists" test -f "$shortcut_unix"
link=$(wine "$probe" shortcut "$shortcut" 2>/dev/null | tr -d '\r')
check "the shortcut starts lumvane.exe" equal "$(sed -n 's/^target=//p' <<<"$link")" "$instdir\\lumvane.exe"
check "the shortcut shows the program's icon" equal "$(sed -n 's/^icon=//p' <<<"$link")" "$instdir\\lumvane.exe,0"

check "menu entry text" equal "$(value "$menu_key")" "Lumvaneで送信"
check "menu entry icon" equal "$(value "$menu_key" Icon)" "$instdir\\lumvane.exe,0"
check "menu entry command" equal "$(value "$menu_key\\command")" "\"$instdir\\lumvane.exe\" \"%1\""
check "Apps & features: DisplayName" equal "$(value "$uninstall_key" DisplayName)" Lumvane
check "Apps & features: DisplayVersion" equal "$(value "$uninstall_key" DisplayVersion)" "$version"
check "Apps & features: Publisher" equal "$(value "$uninstall_key" Publisher)" tolvari
check "Apps & features: DisplayIcon" equal "$(value "$uninstall_key" DisplayIcon)" "$instdir\\lumvane.exe,0"
check "Apps & features: InstallLocation" equal "$(value "$uninstall_key" InstallLocation)" "$instdir"
check "Apps & features: UninstallString" equal "$(value "$uninstall_key" UninstallString)" "\"$instdir\\uninstall.exe\""
check "Apps & features: QuietUninstallString" equal "$(value "$uninstall_key" QuietUninstallString)" \
  "\"$instdir\\uninstall.exe\" /S"
check "Apps & features: NoModify" equal "$(value "$uninstall_key" NoModify)" 0x1
check "Apps & features: NoRepair" equal "$(value "$uninstall_key" NoRepair)" 0x1
size_kib=$(( $(cat "$instdir_unix"/* | wc -c) / 1024 ))
estimated=$(( $(value "$uninstall_key" EstimatedSize) ))
check "Apps & features: EstimatedSize is the folder's size in KiB ($estimated)" \
  test "$estimated" -ge $((size_kib - 1)) -a "$estimated" -le $((size_kib + 1))

# --- the context-menu command on a file ---------------------------------------------
mkdir -p "$work/files"
echo hello >"$work/files/見積 2026.txt"
file=$(winpath "$work/files/見積 2026.txt")
started=$(wine "$probe" context-menu "$file" 2>/dev/null | tr -d '\r')
echo "$started" | sed 's/^/    /'
command_run=$(sed -n 's/^command=//p' <<<"$started")
expected_state=$(printf '[true,"%s"]' "${file//\\/\\\\}")
check "the command starts lumvane.exe in file-send mode for that file" \
  equal "$(sed -n 's/^startup_state=//p' <<<"$started")" "$expected_state"
check "its window came up" equal "$(sed -n 's/^window=//p' <<<"$started")" 1
check "without a WebView2 Runtime it stops at the missing-runtime dialog" \
  equal "$(sed -n 's/^missing_runtime_dialog=//p' <<<"$started")" 1
check "and ends with 101 once answered" equal "$(sed -n 's/^exit_code=//p' <<<"$started")" 101

# --- while lumvane.exe runs ------------------------------------------------------------
# Without a runtime the program waits in its dialog: a running lumvane.exe.
wine "$instdir\\lumvane.exe" >/dev/null 2>&1 &
running=$!
dialog=""
for _ in $(seq 120); do
  dialog=$(wine "$probe" windows 2>/dev/null | tr -d '\r' | awk '/^window .* title=Error$/ { print $2; exit }')
  [ -n "$dialog" ] && break
  sleep 0.5
done
check "lumvane.exe is running" test -n "$dialog"
check "the installer refuses silently while it runs (exit code 2)" equal "$(run_silent "$setup" /S)" 2
# _?= runs the uninstaller in place, so its exit code is its own.
check "the uninstaller refuses silently while it runs (exit code 2)" \
  equal "$(run_silent "$instdir\\uninstall.exe" /S "_?=$instdir")" 2
check "nothing was removed meanwhile" test -f "$instdir_unix/lumvane.exe" -a -f "$shortcut_unix"
ok_button=$(wine "$probe" windows 2>/dev/null | tr -d '\r' |
  awk -v d="$dialog" '$1 == "window" { inside = ($2 == d) } inside && / id=1 / && /class=Button/ { print $2; exit }')
wine "$probe" press "$ok_button" >/dev/null 2>&1
wait "$running" 2>/dev/null

# --- the pages, by hand ---------------------------------------------------------------
# A Japanese Windows has Japanese fonts for the installer's font and for
# message boxes; this prefix takes them from Debian's IPA fonts.
wine reg add 'HKCU\Software\Wine\Fonts\Replacements' /v "ＭＳ Ｐゴシック" /d IPAPGothic /f >/dev/null 2>&1
for face in Tahoma "MS Shell Dlg" "MS Shell Dlg 2" "Microsoft Sans Serif"; do
  wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink' /v "$face" \
    /t REG_MULTI_SZ /d 'ipagp.ttf,IPAPGothic' /f >/dev/null 2>&1
done

# Waits until a visible window of the installer shows a control with the text
# $1; prints the listing of that window (its line, then its controls).
wait_for_window() {
  for _ in $(seq 120); do
    wine "$probe" windows 2>/dev/null | tr -d '\r' >"$work/windows"
    awk -v c="text=$1" '
      $1 == "window" { if (found) exit; block = "" }
      { block = block $0 "\n" }
      $1 == "control" && /visible=1/ && index($0, c) { found = 1 }
      END { if (found) printf "%s", block; exit !found }' "$work/windows" && return 0
    sleep 0.5
  done
  echo "no window shows \"$1\"; on screen:" >&2
  cat "$work/windows" >&2
  return 1
}
button() {  # button ID < listing: the handle of the visible button with that id
  awk -v id="id=$1" '/class=Button/ && $3 == id && /visible=1/ { print $2; exit }'
}
press() { wine "$probe" press "$1" >/dev/null 2>&1; }
shot() { import -window root "$shots/$1.png" 2>/dev/null; }

interactive_install() {  # interactive_install NAME; leaves $work/NAME-*.txt and shots
  local name=$1
  wine "$setup" >/dev/null 2>&1 &
  local pid=$!
  wait_for_window "Lumvane セットアップへようこそ" >"$work/$name-welcome.txt"
  shot "$name-1-welcome"
  press "$(button 1 <"$work/$name-welcome.txt")"  # インストール
  # The runtime message, if any, comes before the finish page.
  for _ in $(seq 120); do
    wine "$probe" windows 2>/dev/null | tr -d '\r' >"$work/windows"
    grep -q "text=Lumvane を使うには" "$work/windows" && break
    grep -q "text=Lumvane セットアップの完了" "$work/windows" && break
    sleep 0.5
  done
  if grep -q "text=Lumvane を使うには" "$work/windows"; then
    wait_for_window "Lumvane を使うには" >"$work/$name-runtime.txt"
    shot "$name-2-runtime-missing"
    press "$(button 7 <"$work/$name-runtime.txt")"  # いいえ: no browser here
  fi
  wait_for_window "Lumvane セットアップの完了" >"$work/$name-finish.txt"
  shot "$name-3-finish"
  # The run check box, when offered, is left unticked: the program is not under test here.
  local run_box
  run_box=$(awk '/class=Button/ && /visible=1/ && /text=Lumvane を実行/ { print $2; exit }' "$work/$name-finish.txt")
  if [ -n "$run_box" ]; then press "$run_box"; sleep 1; fi
  press "$(button 1 <"$work/$name-finish.txt")"  # 完了
  wait "$pid"
}

interactive_install no-runtime
check "the welcome page is in Japanese" grep -q "text=インストール(&I)" "$work/no-runtime-welcome.txt"
check "without a runtime the installer says so in Japanese, with the download page" \
  grep -q "WebView2 ランタイムが必要.*https://developer.microsoft.com/en-us/microsoft-edge/webview2/" \
  "$work/no-runtime-runtime.txt"
check "and the install finishes" grep -q "text=完了(&F)" "$work/no-runtime-finish.txt"
check "and starting the program is not offered" \
  grep -q "text=Lumvane を実行.*" <(grep "visible=0" "$work/no-runtime-finish.txt")

# The WebView2 Runtime installed per machine where its installer puts it and
# registered as Edge Update records it (32-bit view, stable channel); its
# library is the recording runtime, which plays the browser from a script.
runtime_unix="$(unixpath 'C:\Program Files (x86)')/Microsoft/EdgeWebView/Application/120.0.2210.91"
runtime_library="$runtime_unix/EBWebView/x64/EmbeddedBrowserWebView.dll"
mkdir -p "$(dirname "$runtime_library")"
cp "$recording_runtime" "$runtime_library"
runtime_key='HKLM\SOFTWARE\Microsoft\EdgeUpdate\ClientState\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}'
wine reg add "$runtime_key" /v EBWebView /t REG_SZ /d "$(winpath "$runtime_unix")" /reg:32 /f >/dev/null 2>&1
interactive_install with-runtime
check "with a runtime there is no runtime message" test ! -e "$work/with-runtime-runtime.txt"
check "and starting the program is offered" \
  grep -q "visible=1 text=Lumvane を実行" "$work/with-runtime-finish.txt"

# --- the context-menu command with the runtime -------------------------------------------
# The browser's part: show the page, let it ask for its startup state as the
# page does at start, then close the window as file-send mode does once sent.
page_uri=http://lumvane.localhost/index.html
relayed() {  # relayed ID COMMAND ARGS: the page's call as the relay posts it
  jq -nc --arg page "$page_uri" --argjson id "$1" --arg cmd "$2" --argjson args "$3" \
    '{step: "message", source: $page, text: ({id: $id, cmd: $cmd, args: $args, session: "installed"} | tojson)}'
}
recording="$work/recording"
mkdir -p "$recording"
{
  echo '{"step":"environment"}'
  echo '{"step":"controller"}'
  echo '{"step":"complete_scripts"}'
  echo '{"step":"await","call":"Navigate","count":1}'
  jq -nc --arg uri "$page_uri" '{step: "request", uri: $uri}'
  relayed 1 get_startup_state '{}'
  echo '{"step":"await","call":"PostWebMessageAsString","count":1}'
  relayed 2 'window|close' '{"label":"main"}'
} >"$recording/script.jsonl"
started=$(LUMVANE_RECORDING_SCRIPT=$(winpath "$recording/script.jsonl") LUMVANE_RECORDING_LOG=$(winpath "$recording/log.jsonl") \
  wine "$probe" context-menu "$file" 2>/dev/null | tr -d '\r')
echo "$started" | sed 's/^/    /'
recorded() { jq -c "$1" "$recording/log.jsonl" 2>/dev/null; }
answer() { recorded "select(.call == \"PostWebMessageAsString\") | .text | fromjson | select(.id == $1)"; }
check "with a runtime the same command ran" equal "$(sed -n 's/^command=//p' <<<"$started")" "$command_run"
check "and no missing-runtime dialog came" equal "$(sed -n 's/^missing_runtime_dialog=//p' <<<"$started")" 0
check "the program loaded the registered runtime as an installed one" \
  equal "$(recorded 'select(.call == "CreateWebViewEnvironmentWithOptionsInternal") | [.module, .runtime_type]')" \
  "$(jq -nc --arg library "$(winpath "$runtime_library")" '[$library, 0]')"
check "its window came up with the web view in it" \
  equal "$(recorded 'select(.call == "CreateCoreWebView2Controller") | .parent_is_window')" true
check "the page was shown" equal "$(recorded 'select(.event == "response") | [.uri, .status]')" "[\"$page_uri\",200]"
check "the page's startup state is file-send mode with that file" \
  equal "$(answer 1 | jq -c '[.ok, .value]')" "[true,$expected_state]"
check "the page's close request was taken" equal "$(answer 2 | jq -c .ok)" true
check "the window closed and the program ended with 0" equal "$(sed -n 's/^exit_code=//p' <<<"$started")" 0
check "the web view was closed with it" equal "$(recorded 'select(.call == "Close") | .call')" '"Close"'
check "the program made no call the runtime does not expect" equal "$(recorded 'select(has("unexpected"))')" ""
wine reg delete "$runtime_key" /reg:32 /f >/dev/null 2>&1
rm -rf "$(unixpath 'C:\Program Files (x86)')/Microsoft/EdgeWebView"

# --- silent uninstall ---------------------------------------------------------------------
quiet=$(value "$uninstall_key" QuietUninstallString)
uninstaller=${quiet%\" /S}
uninstaller=${uninstaller#\"}
wine "$uninstaller" /S >/dev/null 2>&1
wineserver -w  # the uninstaller runs on from a temporary copy
snapshot >"$work/after"
key_gone() { ! wine reg query "$1" >/dev/null 2>&1; }
check "the uninstall removed the context-menu entry" key_gone "$menu_key"
check "the uninstall removed the Apps & features entry" key_gone "$uninstall_key"
check "the uninstall leaves the prefix as it was before the install" diff "$work/before" "$work/after"
check "in %TEMP% only the empty folder of the uninstaller's own copy is left" \
  equal "$(cd "$temp_unix" && find . -mindepth 1 | sort | tr '\n' ' ')" "./~nsu1.tmp "
check "screenshots of the pages taken" test -s "$shots/no-runtime-1-welcome.png"
finish
