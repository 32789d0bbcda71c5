; The Windows installer of the launcher: per user, no administrator, the game
; beside the launcher as with the zip. Built by scripts/package-windows.sh:
;
;   makensis -DVERSION=0.1.0 -DSTAGE=<folder with the package's files>
;            -DICON=<launcher.ico> -DGAME_SIZE_MB=<the game's size>
;            -DOUTFILE=<setup.exe> [-DSIGN_SCRIPT=<signs the file named in %1>]
;            installer.nsi
;
; The uninstaller is made at build time too (!uninstfinalize), so that it is
; signed with the installer's certificate before it goes into the installer.

Target amd64-unicode
RequestExecutionLevel user
SetCompressor /SOLID lzma
ManifestDPIAware true

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include WinMessages.nsh

!define PRODUCT "Vellari Tarnwick Launcher"
!define PUBLISHER "Vellari Tarnwick"
!define EXE "tarnwick-launcher.exe"
; The Apps entry; the launcher's self-update keeps its DisplayVersion current
; (platform/apps_entry.hpp names the same key).
!define UNINST_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\VellariTarnwickLauncher"
; The launcher's top-level window (platform/windows/shell_webview2.cpp).
!define WINDOW_CLASS "TarnwickLauncherWindow"
; Written into every folder this installer made or installs into; the
; uninstaller removes nothing from a folder without it.
!define MARKER "VellariTarnwickLauncher.installed"
; Microsoft's documented registration of the Evergreen WebView2 runtime.
!define WEBVIEW2_CLIENT "Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
; The same bootstrapper and arguments as the launcher's own prompt (platform/windows/webview2_runtime.cpp).
!define WEBVIEW2_BOOTSTRAPPER "https://go.microsoft.com/fwlink/p/?LinkId=2124703"

!define /math GAME_SIZE_KB ${GAME_SIZE_MB} * 1024

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
; An upgrade goes where the last install went.
InstallDirRegKey HKCU "${UNINST_KEY}" "InstallLocation"
; NSIS on its own would take a drive root given with /D for its default
; folder without a word; our check refuses it, with a message and exit code 2.
AllowRootDirInstall true
BrandingText "${PRODUCT} ${VERSION}"
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey /LANG=0 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=0 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=0 "FileDescription" "${PRODUCT} Setup"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "LegalCopyright" "${PUBLISHER}"

!ifdef SIGN_SCRIPT
  !finalize '"${SIGN_SCRIPT}" "%1"' = 0
  !uninstfinalize '"${SIGN_SCRIPT}" "%1"' = 0
!endif

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_COMPONENTSPAGE_NODESC

!define MUI_DIRECTORYPAGE_TEXT_TOP "$(DirTop)"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN "$INSTDIR\${EXE}"
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!define MUI_PAGE_HEADER_TEXT "$(UnComponentsHeader)"
!define MUI_COMPONENTSPAGE_TEXT_TOP "$(UnComponentsTop)"
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES

; The first is the default; the system's language picks the other.
!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "Polish"

!include "texts.nsh"

; Refuses a folder it must not fill or later empty: a drive root, or a folder
; that holds files of something else. $0: the folder; $1 out: "" or the reason.
!macro CHECK_FOLDER un
Function ${un}CheckFolder
  Push $2
  StrCpy $1 ""
  ${GetRoot} "$0" $2
  ${If} "$0" == "$2"
  ${OrIf} "$0" == "$2\"
  ${OrIf} "$0" == ""
    StrCpy $1 "$(FolderIsRoot)"
  ${ElseIfNot} ${FileExists} "$0\${MARKER}"
    ${DirState} "$0" $2
    ${If} $2 == 1
      StrCpy $1 "$(FolderNotOurs)"
    ${EndIf}
  ${EndIf}
  Pop $2
FunctionEnd
!macroend
!insertmacro CHECK_FOLDER ""
!insertmacro CHECK_FOLDER "un."

; Asks a running launcher to close (the window's close message, as the
; window's own close button sends) and waits for it; the player may retry or
; cancel. Silent: gives up after the wait.
!macro CLOSE_LAUNCHER un
Function ${un}CloseLauncher
  Push $0
  Push $1
  StrCpy $1 0
  loop:
    FindWindow $0 "${WINDOW_CLASS}"
    ${If} $0 == 0
      Goto done
    ${EndIf}
    ${If} $1 == 0
      DetailPrint "$(ClosingLauncher)"
      SendMessage $0 ${WM_CLOSE} 0 0 /TIMEOUT=2000
    ${EndIf}
    IntOp $1 $1 + 1
    ; 20 s: the launcher waits for a swap under way before it ends.
    ${If} $1 < 100
      Sleep 200
      Goto loop
    ${EndIf}
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "$(LauncherStillRuns)" /SD IDCANCEL IDRETRY retry
    SetErrorLevel 3
    Quit
  retry:
    StrCpy $1 0
    Goto loop
  done:
  ; The process outlives its window for a moment (it finishes a swap under
  ; way and writes its last log line): wait up to 10 s until its file can be
  ; opened for writing, as it cannot while it runs.
  StrCpy $1 0
  ${DoWhile} $1 < 50
    ${IfNot} ${FileExists} "$INSTDIR\${EXE}"
      ${Break}
    ${EndIf}
    ClearErrors
    FileOpen $0 "$INSTDIR\${EXE}" a
    ${IfNot} ${Errors}
      FileClose $0
      ${Break}
    ${EndIf}
    Sleep 200
    IntOp $1 $1 + 1
  ${Loop}
  Pop $1
  Pop $0
FunctionEnd
!macroend
!insertmacro CLOSE_LAUNCHER ""
!insertmacro CLOSE_LAUNCHER "un."

Function .onVerifyInstDir
  Push $0
  Push $1
  StrCpy $0 $INSTDIR
  Call CheckFolder
  ${If} $1 != ""
    Pop $1
    Pop $0
    Abort
  ${EndIf}
  Pop $1
  Pop $0
FunctionEnd

; True in $0 when a WebView2 runtime is registered where Microsoft documents it.
Function WebView2Installed
  Push $1
  StrCpy $0 0
  ReadRegStr $1 HKLM "SOFTWARE\WOW6432Node\${WEBVIEW2_CLIENT}" "pv"
  ${If} $1 == ""
    ReadRegStr $1 HKLM "SOFTWARE\${WEBVIEW2_CLIENT}" "pv"
  ${EndIf}
  ${If} $1 != ""
  ${AndIf} $1 != "0.0.0.0"
    StrCpy $0 1
  ${Else}
    ReadRegStr $1 HKCU "Software\${WEBVIEW2_CLIENT}" "pv"
    ${If} $1 != ""
    ${AndIf} $1 != "0.0.0.0"
      StrCpy $0 1
    ${EndIf}
  ${EndIf}
  Pop $1
FunctionEnd

; Offers the runtime when it is missing; whatever the answer or the outcome,
; the install goes on and the player is told that the launcher asks again at
; its first start. Silent: left to the launcher, and said in the details.
Function OfferWebView2
  Call WebView2Installed
  ${If} $0 == 1
    Return
  ${EndIf}
  MessageBox MB_YESNO|MB_ICONQUESTION "$(WebView2Missing)" /SD IDNO IDNO later
  DetailPrint "$(WebView2Downloading)"
  StrCpy $1 "$TEMP\MicrosoftEdgeWebview2Setup.exe"
  System::Call 'urlmon::URLDownloadToFileW(p 0, w "${WEBVIEW2_BOOTSTRAPPER}", w "$1", i 0, p 0) i .r0'
  ${If} $0 != 0
    MessageBox MB_OK|MB_ICONEXCLAMATION "$(WebView2Failed)"
    Goto later
  ${EndIf}
  ExecShellWait "open" "$1" "/silent /install"
  Delete "$1"
  Call WebView2Installed
  ${If} $0 == 1
    Return
  ${EndIf}
  MessageBox MB_OK|MB_ICONEXCLAMATION "$(WebView2Failed)"
  later:
  DetailPrint "$(WebView2Later)"
FunctionEnd

Section "!$(SecLauncher)" SecLauncher
  SectionIn RO
  ; The game's files go beside the launcher: the folder page counts them.
  AddSize ${GAME_SIZE_KB}
  StrCpy $0 $INSTDIR
  Call CheckFolder
  ${If} $1 != ""
    MessageBox MB_OK|MB_ICONSTOP "$1$\n$\n$INSTDIR" /SD IDOK
    DetailPrint "$1: $INSTDIR"
    SetErrorLevel 2
    Quit
  ${EndIf}
  Call CloseLauncher

  SetOutPath "$INSTDIR"
  FileOpen $0 "$INSTDIR\${MARKER}" w
  FileWrite $0 "${PRODUCT} ${VERSION}$\r$\n"
  FileClose $0
  ; Only the launcher's own files: client\ (the game) and the player's
  ; settings in the data folder stay as they are on an upgrade.
  File "${STAGE}\${EXE}"
  File "${STAGE}\WebView2Loader.dll"
  File "${STAGE}\README.txt"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\${EXE}" "" "$INSTDIR\${EXE}" 0 SW_SHOWNORMAL "" "${PRODUCT}"

  WriteRegStr HKCU "${UNINST_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINST_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINST_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINST_KEY}" "DisplayIcon" "$INSTDIR\${EXE},0"
  WriteRegStr HKCU "${UNINST_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINST_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINST_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINST_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINST_KEY}" "NoRepair" 1
  ; In KB: what is there now, and the game's size while it is not there yet.
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  ${IfNot} ${FileExists} "$INSTDIR\client\*.*"
    IntOp $0 $0 + ${GAME_SIZE_KB}
  ${EndIf}
  WriteRegDWORD HKCU "${UNINST_KEY}" "EstimatedSize" $0

  Call OfferWebView2
SectionEnd

Section "$(SecDesktop)" SecDesktop
  CreateShortcut "$DESKTOP\${PRODUCT}.lnk" "$INSTDIR\${EXE}" "" "$INSTDIR\${EXE}" 0 SW_SHOWNORMAL "" "${PRODUCT}"
SectionEnd

Function un.onInit
  StrCpy $0 $INSTDIR
  Call un.CheckFolder
  ${IfNot} ${FileExists} "$INSTDIR\${MARKER}"
    StrCpy $1 "$(FolderNotOurs)"
  ${EndIf}
  ${If} $1 != ""
    MessageBox MB_OK|MB_ICONSTOP "$1$\n$\n$INSTDIR" /SD IDOK
    SetErrorLevel 2
    Quit
  ${EndIf}
FunctionEnd

Section "un.$(UnSecLauncher)" UnSecLauncher
  SectionIn RO
  Call un.CloseLauncher
  ; The launcher's own files by name, its self-update's leftovers too.
  Delete "$INSTDIR\${EXE}"
  Delete "$INSTDIR\${EXE}.old"
  Delete "$INSTDIR\${EXE}.new"
  Delete "$INSTDIR\WebView2Loader.dll"
  Delete "$INSTDIR\README.txt"
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  Delete "$DESKTOP\${PRODUCT}.lnk"
  DeleteRegKey HKCU "${UNINST_KEY}"
  ; The launcher's data folder: its log, its settings and its web view
  ; profile, and the profile's older place named after the executable.
  RMDir /r "$LOCALAPPDATA\VellariTarnwickLauncher"
  RMDir /r "$APPDATA\${EXE}"
SectionEnd

; Selected by default: the interactive uninstaller lets the player keep the game.
Section "un.$(UnSecGame)" UnSecGame
  RMDir /r "$INSTDIR\client"
SectionEnd

Section "-un.Finish"
  Delete "$INSTDIR\uninstall.exe"
  ; Kept while game files stay: a later install may use this folder again.
  ${IfNot} ${FileExists} "$INSTDIR\client\*.*"
    Delete "$INSTDIR\${MARKER}"
  ${EndIf}
  ; Only when empty: a file the player put here stays, and with it the folder.
  RMDir "$INSTDIR"
SectionEnd
