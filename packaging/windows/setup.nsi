; The Windows setup of Ombrix AI Engine: installed per user without administrator rights,
; with shortcuts, start at login only when asked, upgraded in place over a running engine,
; and removed from Settings -> Apps. The engine itself never touches the registry: the
; entry in Apps and the start at login are this setup's bookkeeping alone.
;
; `make windows` builds it (cmake/windows_program.cmake) with
;   -DVERSION=1.2.3       the project's version
;   -DSTAGE=DIR           the files of the zip (program, DLLs, LEEME.txt, licenses/)
;   -DICON=FILE.ico       the program's icon
;   -DOUTFILE=FILE.exe    where the setup goes
;   -DSIGN=SCRIPT         signs a program in place when a certificate is given
;
; Silent switches: /S, /D=FOLDER (last, unquoted), /AUTOSTART=1 (or 0 to turn it off; an
; upgrade without it keeps what the user chose). The uninstaller: /S, /DELETEDATA=1.

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user
ManifestDPIAware true

!define NAME "Ombrix AI Engine"
!define PUBLISHER "Ombrix"
!define EXE "ombrix-ai-engine.exe"
!define UNINSTALLER "uninstall.exe"
!define UNINST_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\OmbrixAIEngine"
; Start at login goes through the per-user Run key: one value, easy to read back and to
; remove, and listed by Task Manager's start-up tab like a Startup shortcut would be.
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
; The engine's default data folder (the AI it downloads); only the uninstaller touches it.
!define DATA_DIR "$LOCALAPPDATA\OmbrixAI"
; How long an engine and its llama-server get to end after being asked.
!define STOP_WAIT_MS 30000

Name "${NAME}"
OutFile "${OUTFILE}"
; The uninstaller is signed as it is made, the setup once it is written.
!uninstfinalize '"${SIGN}" "%1"'
!finalize '"${SIGN}" "%1"'

InstallDir "$LOCALAPPDATA\Programs\${NAME}"
; An upgrade goes where the last install went.
InstallDirRegKey HKCU "${UNINST_KEY}" "InstallLocation"
BrandingText "${NAME} ${VERSION}"

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh

Var WasRunning   ; 1 when an engine was stopped and is to be started again
Var HandleCount  ; processes waited for, their handles on the stack

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_TEXT "Abrir Ombrix AI Engine"
!define MUI_FINISHPAGE_RUN_FUNCTION OpenEngine
; The finish page's second checkbox is the start at login: off unless the user ticks it.
!define MUI_FINISHPAGE_SHOWREADME
!define MUI_FINISHPAGE_SHOWREADME_TEXT "Iniciar Ombrix AI Engine al encender el equipo"
!define MUI_FINISHPAGE_SHOWREADME_NOTCHECKED
!define MUI_FINISHPAGE_SHOWREADME_FUNCTION Nothing
!define MUI_PAGE_CUSTOMFUNCTION_SHOW FinishShow
!define MUI_PAGE_CUSTOMFUNCTION_LEAVE FinishLeave
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "Spanish"

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=${LANG_SPANISH} "ProductName" "${NAME}"
VIAddVersionKey /LANG=${LANG_SPANISH} "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=${LANG_SPANISH} "FileDescription" "Instalación de ${NAME}"
VIAddVersionKey /LANG=${LANG_SPANISH} "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_SPANISH} "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_SPANISH} "LegalCopyright" "${PUBLISHER}"

; Stopping a running engine, shared by the setup and the uninstaller (prefix "" or "un.").
!macro STOP_ENGINE_FUNCTIONS prefix

; $R0 haystack, $R1 needle -> $R2 "1" when the needle is in it.
Function ${prefix}Contains
  StrLen $R3 $R1
  StrCpy $R4 0
  ${Do}
    StrCpy $R5 $R0 $R3 $R4
    ${If} $R5 == ""
      StrCpy $R2 0
      Return
    ${EndIf}
    ${If} $R5 == $R1
      StrCpy $R2 1
      Return
    ${EndIf}
    IntOp $R4 $R4 + 1
  ${Loop}
FunctionEnd

; Opens every running engine (by its program name, wherever it was started from) and the
; llama-server each of them started, pushing a handle of each onto the stack. The engine
; ends its child before it ends itself; waiting on the child too makes sure.
Function ${prefix}OpenEngineProcesses
  StrCpy $HandleCount 0
  System::Call 'kernel32::CreateToolhelp32Snapshot(i 2, i 0) p .r0'
  ${If} $0 == -1
    Return
  ${EndIf}
  ; PROCESSENTRY32W on x64: the process id at 8, the parent's at 32, the name at 44.
  System::Alloc 568
  Pop $1
  StrCpy $9 "|"
  ${ForEach} $8 1 2 + 1
    System::Call '*$1(i 568)'
    System::Call 'kernel32::Process32FirstW(p r0, p r1) i .r2'
    ${DoWhile} $2 != 0
      System::Call '*$1(i, i, i .r3, i, l, i, i, i .r4, i, i, &w260 .r5)'
      StrCpy $6 0
      ${If} $8 == 1
      ${AndIf} $5 == "${EXE}"
        StrCpy $6 1
        StrCpy $9 "$9$3|"
      ${ElseIf} $8 == 2
      ${AndIf} $5 == "llama-server.exe"
        StrCpy $R0 $9
        StrCpy $R1 "|$4|"
        Call ${prefix}Contains
        StrCpy $6 $R2
      ${EndIf}
      ${If} $6 == 1
        ; SYNCHRONIZE: enough to wait for its end.
        System::Call 'kernel32::OpenProcess(i 0x00100000, i 0, i r3) p .r7'
        ${If} $7 != 0
          Push $7
          IntOp $HandleCount $HandleCount + 1
        ${EndIf}
      ${EndIf}
      System::Call 'kernel32::Process32NextW(p r0, p r1) i .r2'
    ${Loop}
  ${Next}
  System::Free $1
  System::Call 'kernel32::CloseHandle(p r0)'
FunctionEnd

; Asks a running engine to stop (the installed program's --stop) and waits until it and its
; llama-server have ended. Sets $WasRunning. When they do not end, says so and aborts
; before anything was changed.
Function ${prefix}StopEngine
  StrCpy $WasRunning 0
  Call ${prefix}OpenEngineProcesses
  ${If} $HandleCount == 0
    Return
  ${EndIf}
  StrCpy $WasRunning 1
  DetailPrint "Cerrando Ombrix AI Engine, que está en marcha…"
  ExecWait '"$INSTDIR\${EXE}" --stop'
  StrCpy $1 0  ; processes still running
  ${DoWhile} $HandleCount > 0
    Pop $0
    System::Call 'kernel32::WaitForSingleObject(p r0, i ${STOP_WAIT_MS}) i .r2'
    ${If} $2 != 0
      IntOp $1 $1 + 1
    ${EndIf}
    System::Call 'kernel32::CloseHandle(p r0)'
    IntOp $HandleCount $HandleCount - 1
  ${Loop}
  ${If} $1 != 0
    MessageBox MB_OK|MB_ICONSTOP "No se ha podido cerrar Ombrix AI Engine, que sigue en marcha.$\r$\n$\r$\nCiérralo con APAGAR MOTOR en su panel (o reinicia el equipo) y vuelve a intentarlo. No se ha cambiado nada." /SD IDOK
    SetErrorLevel 2
    Quit
  ${EndIf}
FunctionEnd

!macroend

!insertmacro STOP_ENGINE_FUNCTIONS ""
!insertmacro STOP_ENGINE_FUNCTIONS "un."

Function SetAutostart
  WriteRegStr HKCU "${RUN_KEY}" "${NAME}" '"$INSTDIR\${EXE}" -b'
FunctionEnd

Function ClearAutostart
  DeleteRegValue HKCU "${RUN_KEY}" "${NAME}"
FunctionEnd

Section
  SetShellVarContext current
  ; An engine of this folder is stopped before its files are replaced.
  ${If} ${FileExists} "$INSTDIR\${EXE}"
    Call StopEngine
  ${EndIf}
  StrCpy $3 $WasRunning

  SetOutPath "$INSTDIR"
  File /r "${STAGE}/*"
  WriteUninstaller "$INSTDIR\${UNINSTALLER}"

  ; Shortcuts start the program without switches, so the panel opens.
  CreateShortcut "$SMPROGRAMS\${NAME}.lnk" "$INSTDIR\${EXE}" "" "$INSTDIR\${EXE}" 0
  CreateShortcut "$DESKTOP\${NAME}.lnk" "$INSTDIR\${EXE}" "" "$INSTDIR\${EXE}" 0

  WriteRegStr HKCU "${UNINST_KEY}" "DisplayName" "${NAME}"
  WriteRegStr HKCU "${UNINST_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINST_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINST_KEY}" "DisplayIcon" "$INSTDIR\${EXE},0"
  WriteRegStr HKCU "${UNINST_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINST_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
  WriteRegStr HKCU "${UNINST_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
  WriteRegDWORD HKCU "${UNINST_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINST_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINST_KEY}" "EstimatedSize" $0

  ; Silent installs start at login only when asked; the finish page asks the others.
  ${If} ${Silent}
    ${GetOptions} $CMDLINE "/AUTOSTART=" $0
    ${If} $0 == "1"
      Call SetAutostart
    ${ElseIf} $0 == "0"
      Call ClearAutostart
    ${EndIf}
  ${EndIf}

  ; An engine started from elsewhere (the zip) holds the address the new one needs: it is
  ; stopped now, with the program just installed.
  ${If} $3 == 0
    Call StopEngine
    StrCpy $3 $WasRunning
  ${EndIf}
  ${If} $3 == 1
    Exec '"$INSTDIR\${EXE}" -b'
  ${EndIf}
SectionEnd

Function OpenEngine
  Exec '"$INSTDIR\${EXE}"'
FunctionEnd

Function Nothing
FunctionEnd

; An upgrade shows the start at login as the user left it.
Function FinishShow
  ReadRegStr $0 HKCU "${RUN_KEY}" "${NAME}"
  ${If} $0 != ""
    SendMessage $mui.FinishPage.ShowReadme ${BM_SETCHECK} ${BST_CHECKED} 0
  ${EndIf}
FunctionEnd

Function FinishLeave
  SendMessage $mui.FinishPage.ShowReadme ${BM_GETCHECK} 0 0 $0
  ${If} $0 == ${BST_CHECKED}
    Call SetAutostart
  ${Else}
    Call ClearAutostart
  ${EndIf}
FunctionEnd

Section Uninstall
  SetShellVarContext current
  Call un.StopEngine

  ; Only what the setup put there: a folder chosen by the user may hold other files.
  Delete "$INSTDIR\${EXE}"
  Delete "$INSTDIR\libcurl.dll"
  Delete "$INSTDIR\libarchive.dll"
  Delete "$INSTDIR\LEEME.txt"
  RMDir /r "$INSTDIR\licenses"
  Delete "$INSTDIR\${UNINSTALLER}"
  RMDir "$INSTDIR"

  Delete "$SMPROGRAMS\${NAME}.lnk"
  Delete "$DESKTOP\${NAME}.lnk"
  DeleteRegValue HKCU "${RUN_KEY}" "${NAME}"
  DeleteRegKey HKCU "${UNINST_KEY}"

  ; The downloaded AI stays unless the user says otherwise (silent: /DELETEDATA=1).
  ${IfNot} ${FileExists} "${DATA_DIR}\*"
    Return
  ${EndIf}
  StrCpy $1 0
  ${If} ${Silent}
    ${GetOptions} $CMDLINE "/DELETEDATA=" $0
    ${If} $0 == "1"
      StrCpy $1 1
    ${EndIf}
  ${Else}
    MessageBox MB_YESNO|MB_ICONQUESTION|MB_DEFBUTTON2 "¿Borrar también la IA descargada (1,1 GB)?$\r$\n$\r$\nEstá en la carpeta ${DATA_DIR}. Si la conservas, una nueva instalación no tendrá que descargarla otra vez." IDNO +2
    StrCpy $1 1
  ${EndIf}
  ${If} $1 == 1
    RMDir /r "${DATA_DIR}"
  ${EndIf}
SectionEnd
