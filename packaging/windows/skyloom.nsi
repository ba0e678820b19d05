; The Windows installer, skyloom-setup-1.0.2.exe (built by scripts/build-windows.sh):
;   makensis -DWIN32_BIN=<win32 bin> -DWIN64_BIN=<win64 bin> -DMANUAL=<SkyloomDoc.pdf>
;            -DOUTFILE=<setup.exe> skyloom.nsi
; On a 64-bit Windows it installs the 64-bit programs and control, and the
; 32-bit control beside them in x86\, so 32- and 64-bit hosts both find a
; control; on a 32-bit Windows the 32-bit files. Elevated it installs for all
; users (Program Files, HKLM), else for the user who runs it (the user's own
; programs folder; the control then registers itself under HKCU). /S is silent.
Unicode true
!include LogicLib.nsh
!include x64.nsh

!define PRODUCT "Skyloom"
!define VERSION "1.0.2"
!define PUBLISHER "Wendmoor"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Skyloom"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
RequestExecutionLevel highest
SetCompressor /SOLID lzma
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "CompanyName" "${PUBLISHER}"
VIAddVersionKey "FileDescription" "${PRODUCT} ${VERSION} Setup"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "${PUBLISHER}"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

; The programs that the Windows build has made.
!macro ProgramFiles bin
  File "${bin}\SkyloomInstall.exe"
  !if /FileExists "${bin}\skyloom.exe"
    File "${bin}\skyloom.exe"
  !endif
  !if /FileExists "${bin}\pixwell-capture.exe"
    File "${bin}\pixwell-capture.exe"
  !endif
  File "${bin}\pixwellcontrol.ocx"
!macroend

; The 64-bit registration tool needs the file system redirection off.
!macro Regsvr32 arguments result
  ${If} ${RunningX64}
    ${DisableX64FSRedirection}
    ExecWait '"$WINDIR\System32\regsvr32.exe" ${arguments} "$INSTDIR\pixwellcontrol.ocx"' ${result}
    ${EnableX64FSRedirection}
  ${Else}
    ExecWait '"$SYSDIR\regsvr32.exe" ${arguments} "$INSTDIR\pixwellcontrol.ocx"' ${result}
  ${EndIf}
!macroend

!macro Regsvr32x86 arguments result
  ExecWait '"$WINDIR\SysWOW64\regsvr32.exe" ${arguments} "$INSTDIR\x86\pixwellcontrol.ocx"' ${result}
!macroend

; All users when elevated, else the current user; the same choice for the
; Start menu, the uninstall entry and the default folder.
!macro ChooseContext
  UserInfo::GetAccountType
  Pop $0
  ${If} $0 == "Admin"
    SetShellVarContext all
  ${Else}
    SetShellVarContext current
  ${EndIf}
  ${If} ${RunningX64}
    SetRegView 64
  ${EndIf}
!macroend

Function .onInit
  !insertmacro ChooseContext
  ${If} $INSTDIR == ""
    UserInfo::GetAccountType
    Pop $0
    ${If} $0 != "Admin"
      StrCpy $INSTDIR "$LOCALAPPDATA\Programs\${PRODUCT}"
    ${ElseIf} ${RunningX64}
      StrCpy $INSTDIR "$PROGRAMFILES64\${PRODUCT}"
    ${Else}
      StrCpy $INSTDIR "$PROGRAMFILES\${PRODUCT}"
    ${EndIf}
  ${EndIf}
FunctionEnd

Section "Skyloom"
  SetOutPath "$INSTDIR"
  ${If} ${RunningX64}
    !insertmacro ProgramFiles "${WIN64_BIN}"
    SetOutPath "$INSTDIR\x86"
    File "${WIN32_BIN}\pixwellcontrol.ocx"
    SetOutPath "$INSTDIR"
  ${Else}
    !insertmacro ProgramFiles "${WIN32_BIN}"
  ${EndIf}
  File "/oname=SkyloomDoc.pdf" "${MANUAL}"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  !insertmacro Regsvr32 "/s" $0
  ${If} $0 != 0
    MessageBox MB_ICONSTOP "The camera control could not be registered ($INSTDIR\pixwellcontrol.ocx)." /SD IDOK
    SetErrorLevel 2
  ${EndIf}
  ${If} ${RunningX64}
    !insertmacro Regsvr32x86 "/s" $0
    ${If} $0 != 0
      MessageBox MB_ICONSTOP "The 32-bit camera control could not be registered ($INSTDIR\x86\pixwellcontrol.ocx)." /SD IDOK
      SetErrorLevel 2
    ${EndIf}
  ${EndIf}

  CreateDirectory "$SMPROGRAMS\${PRODUCT}"
  ${If} ${FileExists} "$INSTDIR\skyloom.exe"
    CreateShortcut "$SMPROGRAMS\${PRODUCT}\${PRODUCT}.lnk" "$INSTDIR\skyloom.exe"
  ${EndIf}
  CreateShortcut "$SMPROGRAMS\${PRODUCT}\${PRODUCT} Documentation.lnk" "$INSTDIR\SkyloomDoc.pdf"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}\Uninstall ${PRODUCT}.lnk" "$INSTDIR\uninstall.exe"

  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Function un.onInit
  !insertmacro ChooseContext
FunctionEnd

Section "Uninstall"
  ; Unregistering needs the files: first the registration, then the files.
  !insertmacro Regsvr32 "/u /s" $0
  ${If} ${RunningX64}
    !insertmacro Regsvr32x86 "/u /s" $0
  ${EndIf}
  Delete "$INSTDIR\x86\pixwellcontrol.ocx"
  RMDir "$INSTDIR\x86"
  Delete "$INSTDIR\pixwellcontrol.ocx"
  Delete "$INSTDIR\SkyloomInstall.exe"
  Delete "$INSTDIR\skyloom.exe"
  Delete "$INSTDIR\pixwell-capture.exe"
  Delete "$INSTDIR\SkyloomDoc.pdf"
  Delete "$INSTDIR\uninstall.exe"
  ; Only an empty folder goes: files a user put there stay.
  RMDir "$INSTDIR"

  Delete "$SMPROGRAMS\${PRODUCT}\${PRODUCT}.lnk"
  Delete "$SMPROGRAMS\${PRODUCT}\${PRODUCT} Documentation.lnk"
  Delete "$SMPROGRAMS\${PRODUCT}\Uninstall ${PRODUCT}.lnk"
  RMDir "$SMPROGRAMS\${PRODUCT}"
  DeleteRegKey SHCTX "${UNINSTALL_KEY}"
SectionEnd
