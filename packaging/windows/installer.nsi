; The Windows installer, Varnek-Suite-Windows-x64.exe (NSIS, built by
; packaging/windows/make-installer). Installs for the current user only (no
; administrator rights) into %LOCALAPPDATA%\Programs\VARNEK RELAYDECK:
; relaydeck.exe with ffmpeg.exe, ffprobe.exe and node.exe beside it (the
; program runs them only from its own folder) and the licences of everything
; it ships; a Start-menu entry; an uninstaller, also listed in the user's
; installed programs.
; A 64-bit installer for the 64-bit program (wine64 runs it too).
Target amd64-unicode
!ifndef STAGE
  !error "makensis -DSTAGE=<folder with the files> -DOUT=<installer> -DVERSION=<x.y.z>"
!endif

!define APP "VARNEK RELAYDECK"
!define ID "com.relaydeck.studio"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${ID}"

Name "${APP}"
OutFile "${OUT}"
InstallDir "$LOCALAPPDATA\Programs\${APP}"
RequestExecutionLevel user
SetCompressor /SOLID lzma
ShowInstDetails show
ShowUninstDetails show

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Section "Install"
  SetShellVarContext current
  SetOutPath "$INSTDIR"
  File "${STAGE}\relaydeck.exe"
  File "${STAGE}\ffmpeg.exe"
  File "${STAGE}\ffprobe.exe"
  File "${STAGE}\node.exe"
  SetOutPath "$INSTDIR\licences"
  File "${STAGE}\licences\*.*"
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortcut "$SMPROGRAMS\${APP}.lnk" "$INSTDIR\relaydeck.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${APP}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${APP}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

; Removes what the installer put there and nothing else: the stored
; credentials stay in the Credential Manager for a later installation.
Section "Uninstall"
  SetShellVarContext current
  Delete "$SMPROGRAMS\${APP}.lnk"
  Delete "$INSTDIR\relaydeck.exe"
  Delete "$INSTDIR\ffmpeg.exe"
  Delete "$INSTDIR\ffprobe.exe"
  Delete "$INSTDIR\node.exe"
  Delete "$INSTDIR\licences\*.*"
  RMDir "$INSTDIR\licences"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
