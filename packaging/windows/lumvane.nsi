; Lumvane's Windows installer: installs for the current user only, so no
; administrator prompt; adds the Start menu shortcut, the "Lumvaneで送信" entry
; of every file's context menu and the Apps & features entry.
; Built by `cmake --build build-win --target installer`
; (packaging/windows/installer.cmake), which defines VERSION, EXE, ICON and
; OUTFILE. /S runs installer and uninstaller silently.
Unicode true
Target amd64-unicode
RequestExecutionLevel user
ManifestDPIAware true
SetCompressor /SOLID lzma
; The file name LumvaneSetup-<version>.exe is wanted, "Setup" and all.
!pragma warning disable 9000

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh

!define PRODUCT "Lumvane"
!define PUBLISHER "tolvari"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Lumvane"
!define MENU_KEY "Software\Classes\*\shell\Lumvane"
!define RUNTIME_PAGE "https://developer.microsoft.com/en-us/microsoft-edge/webview2/"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Lumvane"
BrandingText "${PRODUCT} ${VERSION}"
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=0 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=0 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=0 "FileDescription" "${PRODUCT} セットアップ"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "LegalCopyright" "© 2026 ${PUBLISHER}"

Var RuntimeFound

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_INSTFILES
; Starting the program is offered only when it can run.
!define MUI_FINISHPAGE_RUN "$INSTDIR\lumvane.exe"
!define MUI_PAGE_CUSTOMFUNCTION_SHOW FinishPageShow
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "Japanese"

; --- lumvane.exe of this installation running? ------------------------------
; Compares the image path of every process this user may query with
; $INSTDIR\lumvane.exe, so another user's or another folder's copy never
; counts. Sets $0 to 1 or 0; uses $1 to $5.
!macro DEFINE_IS_RUNNING prefix
Function ${prefix}IsLumvaneRunning
  StrCpy $4 0
  System::Alloc 16384
  Pop $1
  System::Call "kernel32::K32EnumProcesses(p r1, i 16384, *i .r2) i .r0"
  ${If} $0 <> 0
    StrCpy $0 0
    ${DoWhile} $0 < $2
      IntPtrOp $3 $1 + $0
      System::Call "*$3(i .r3)"
      System::Call "kernel32::OpenProcess(i 0x1000, i 0, i r3) p .r3"
      ${If} $3 <> 0
        System::Call "kernel32::QueryFullProcessImageNameW(p r3, i 0, w .r5, *i ${NSIS_MAX_STRLEN}) i"
        System::Call "kernel32::CloseHandle(p r3)"
        ${If} $5 == "$INSTDIR\lumvane.exe"
          StrCpy $4 1
          ${Break}
        ${EndIf}
      ${EndIf}
      IntOp $0 $0 + 4
    ${Loop}
  ${EndIf}
  System::Free $1
  StrCpy $0 $4
FunctionEnd

; Asks until lumvane.exe is closed; Cancel (the silent answer) stops with exit code 2.
Function ${prefix}AskToCloseLumvane
  ${Do}
    Call ${prefix}IsLumvaneRunning
    ${If} $0 = 0
      Return
    ${EndIf}
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION \
      "Lumvane が実行中です。$\r$\nLumvane を閉じてから「再試行」を押してください。" /SD IDCANCEL IDRETRY retry
    SetErrorLevel 2
    Quit
    retry:
  ${Loop}
FunctionEnd
!macroend
!insertmacro DEFINE_IS_RUNNING ""
!insertmacro DEFINE_IS_RUNNING "un."

; --- WebView2 Runtime -----------------------------------------------------------
; The runtime's loader looks for an installed runtime through Edge Update's
; ClientState entry of each channel (stable, beta, dev, canary), per machine
; in the 32-bit registry view and then per user: its value EBWebView names the
; runtime's folder, which holds the x64 client library. A folder named by
; WEBVIEW2_BROWSER_EXECUTABLE_FOLDER comes first.
!define RUNTIME_LIBRARY "EBWebView\x64\EmbeddedBrowserWebView.dll"
!macro RUNTIME_IN_CHANNEL guid
  SetRegView 32
  ReadRegStr $0 HKLM "SOFTWARE\Microsoft\EdgeUpdate\ClientState\${guid}" "EBWebView"
  SetRegView default
  ${If} $0 != ""
  ${AndIf} ${FileExists} "$0\${RUNTIME_LIBRARY}"
    StrCpy $RuntimeFound 1
    Return
  ${EndIf}
  ReadRegStr $0 HKCU "SOFTWARE\Microsoft\EdgeUpdate\ClientState\${guid}" "EBWebView"
  ${If} $0 != ""
  ${AndIf} ${FileExists} "$0\${RUNTIME_LIBRARY}"
    StrCpy $RuntimeFound 1
    Return
  ${EndIf}
!macroend

Function FindWebView2Runtime
  StrCpy $RuntimeFound 0
  ReadEnvStr $0 WEBVIEW2_BROWSER_EXECUTABLE_FOLDER
  ${If} $0 != ""
  ${AndIf} ${FileExists} "$0\${RUNTIME_LIBRARY}"
    StrCpy $RuntimeFound 1
    Return
  ${EndIf}
  !insertmacro RUNTIME_IN_CHANNEL "{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
  !insertmacro RUNTIME_IN_CHANNEL "{2CD8A007-E189-409D-A2C8-9AF4EF3C72AA}"
  !insertmacro RUNTIME_IN_CHANNEL "{0D50BFEC-CD6A-4F9A-964C-C7416E3ACB10}"
  !insertmacro RUNTIME_IN_CHANNEL "{65C35B14-6C1D-4122-AC46-7148CC9D6497}"
FunctionEnd

Function FinishPageShow
  ${If} $RuntimeFound <> 1
    ${NSD_Uncheck} $mui.FinishPage.Run
    ShowWindow $mui.FinishPage.Run ${SW_HIDE}
  ${EndIf}
FunctionEnd

; --- Install ----------------------------------------------------------------------
Section "Lumvane"
  SectionIn RO
  Call AskToCloseLumvane

  ; %LOCALAPPDATA%\Programs is removed again on uninstall only if this made it.
  ${IfNot} ${FileExists} "$LOCALAPPDATA\Programs\*.*"
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "LumvaneCreatedProgramsFolder" 1
  ${EndIf}

  SetOutPath "$INSTDIR"
  File "/oname=lumvane.exe" "${EXE}"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortcut "$SMPROGRAMS\Lumvane.lnk" "$INSTDIR\lumvane.exe" "" "$INSTDIR\lumvane.exe" 0

  ; The context-menu entry of every file type: the program with the chosen file.
  WriteRegStr HKCU "${MENU_KEY}" "" "Lumvaneで送信"
  WriteRegStr HKCU "${MENU_KEY}" "Icon" "$INSTDIR\lumvane.exe,0"
  WriteRegStr HKCU "${MENU_KEY}\command" "" '"$INSTDIR\lumvane.exe" "%1"'

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\lumvane.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0

  ; Explorer picks up the new verb and icons.
  System::Call "shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)"

  Call FindWebView2Runtime
  ${If} $RuntimeFound <> 1
    DetailPrint "Microsoft Edge WebView2 ランタイムが見つかりません: ${RUNTIME_PAGE}"
    MessageBox MB_YESNO|MB_ICONEXCLAMATION \
      "Lumvane を使うには Microsoft Edge WebView2 ランタイムが必要ですが、このコンピューターには見つかりませんでした。$\r$\n$\r$\n次のページからダウンロードしてインストールしてください:$\r$\n${RUNTIME_PAGE}$\r$\n$\r$\nLumvane のインストールはこのまま完了します。今すぐこのページを開きますか?" \
      /SD IDNO IDNO runtime_done
    ExecShell "open" "${RUNTIME_PAGE}"
    runtime_done:
  ${EndIf}
SectionEnd

; --- Uninstall --------------------------------------------------------------------
Section "Uninstall"
  Call un.AskToCloseLumvane

  Delete "$SMPROGRAMS\Lumvane.lnk"
  Delete "$INSTDIR\lumvane.exe"
  Delete "$INSTDIR\uninstall.exe"
  ; Only when empty: files the user put there stay.
  RMDir "$INSTDIR"
  ReadRegDWORD $0 HKCU "${UNINSTALL_KEY}" "LumvaneCreatedProgramsFolder"
  ${If} $0 = 1
    RMDir "$LOCALAPPDATA\Programs"
  ${EndIf}

  DeleteRegKey HKCU "${MENU_KEY}"
  ; The parents too, when writing the entries made them (nothing else is in them).
  DeleteRegKey /ifnosubkeys /ifnovalues HKCU "Software\Classes\*\shell"
  DeleteRegKey /ifnosubkeys /ifnovalues HKCU "Software\Classes\*"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  DeleteRegKey /ifnosubkeys /ifnovalues HKCU "Software\Microsoft\Windows\CurrentVersion\Uninstall"
  System::Call "shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)"
SectionEnd
