@echo off
rem Example update procedure: find the devices with trawlnet, then update each
rem one, its progress shown by pipmark and logged to a file per device.
rem
rem   update-devices.bat [NETWORK-LIST-FILE]
rem
rem NETWORK-LIST-FILE (default nets.txt in the working directory) names the
rem networks to search, one a line:  LABEL : LOCAL-ADDRESS MASK, e.g.
rem   LAN 1 : 192.168.10.20 255.255.255.0
rem trawlnet.exe and pipmark.exe are taken from this batch file's folder.
rem The update command below is a stand-in that only prints progress lines:
rem replace the body of :update_device with the real command for a device.
rem A device counts as updated when its log holds a line starting ">>> Done.",
rem which the stand-in prints last: adapt that test to the real command.
rem Errorlevel at the end: 0 every device updated, 1 some update failed,
rem 2 no device list could be made, 3 no device was found.
setlocal EnableExtensions
set "NETS=%~1"
if "%NETS%"=="" set "NETS=nets.txt"
set "DEVICES=%TEMP%\update-devices.txt"
set /a FOUND=0, FAILED=0

echo Searching the networks of "%NETS%" for devices...
rem The finder's console text is a diagnostic narration: keep it in a file.
rem Only that is redirected: its standard error, which says what went wrong
rem or which networks were not searched as named, reaches the operator.
"%~dp0trawlnet.exe" "%NETS%" "%DEVICES%" > "%TEMP%\update-trawlnet.txt"
rem Any errorlevel but 0: "if errorlevel 1" would miss the negative ones.
if %errorlevel% neq 0 (
    echo trawlnet failed ^(errorlevel %errorlevel%^): see the message above and "%TEMP%\update-trawlnet.txt".
    exit /b 2
)

rem One device address a line (followed by a blank): the first token is the address.
for /f "usebackq tokens=1" %%D in ("%DEVICES%") do call :update %%D
echo.
if %FOUND% equ 0 (
    echo No device found on the networks of "%NETS%": nothing was updated.
    exit /b 3
)
echo %FOUND% device(s) found, %FAILED% failed.
if %FAILED% gtr 0 exit /b 1
exit /b 0

rem :update ADDRESS - one device's update behind pipmark. The errorlevel of a
rem pipe is that of its last program: pipmark's (not 0 when the log is
rem incomplete), not the update command's.
:update
rem A device that answered twice, or on the networks of two adapters, is
rem listed twice: it is updated once.
if defined SEEN_%1 exit /b 0
set "SEEN_%1=1"
set /a FOUND+=1
echo Updating %1 (log "%TEMP%\update-%1.log"):
call :update_device %1 2>&1 | "%~dp0pipmark.exe" "%TEMP%\update-%1.log"
if %errorlevel% neq 0 (
    set /a FAILED+=1
    echo.
    echo %1: the update log "%TEMP%\update-%1.log" is incomplete.
    exit /b 1
)
rem pipmark ends without a line break after its last dot or heading.
echo.
findstr /b /c:">>> Done." "%TEMP%\update-%1.log" > nul
if errorlevel 1 (
    set /a FAILED+=1
    echo %1: the update did not finish, see "%TEMP%\update-%1.log".
    exit /b 1
)
exit /b 0

rem :update_device ADDRESS - the stand-in update command: heading lines start
rem with ">>> " (escaped for echo as ^>^>^>), every other line is one dot.
:update_device
echo ^>^>^> Updating device %1
echo Connecting to %1 port 30718
for /l %%P in (10,10,100) do echo Sending firmware: %%P %%
echo ^>^>^> Done.
exit /b 0
