@echo off
rem Example update procedure: find the devices with trawlnet, then update each
rem one, its progress shown by pipmark and logged to a file per device.
rem
rem   update-devices.bat [NETWORK-LIST-FILE]
rem   update-devices.bat /all-adapters
rem
rem NETWORK-LIST-FILE (default nets.txt in the working directory) names the
rem networks to search, one a line:  LABEL : LOCAL-ADDRESS MASK, e.g.
rem   LAN 1 : 192.168.10.20 255.255.255.0
rem Only the networks named are searched: when trawlnet says that the file, or
rem a line of it, was not searched as written, nothing is updated. To search
rem the networks of every network adapter of this PC instead, on purpose:
rem /all-adapters.
rem trawlnet.exe and pipmark.exe are taken from this batch file's folder, the
rem system's commands from the system folder, never from the working directory.
rem One run at a time for a Windows user: a second one, from any folder, stops
rem at once. Each run keeps its files (the finder's narration and messages,
rem the device list, a log per device) in a new folder in %TEMP%, named at
rem its start.
rem The update command below is a stand-in that only prints progress lines:
rem replace the body of :update_device with the real command for a device.
rem A device counts as updated when its log holds a line starting ">>> Done.",
rem which the stand-in prints last: adapt that test to the real command.
rem Errorlevel at the end: 0 every device updated, 1 some update failed,
rem 2 the search did not run or made no device list, 3 no device was found,
rem 4 another run is in progress, 5 the networks were not searched as named
rem (nothing was updated).
setlocal EnableExtensions DisableDelayedExpansion
set "HERE=%~dp0"
set "NETS=%~1"
if "%NETS%"=="" set "NETS=nets.txt"
set "ADAPTERS="
if /i "%NETS%"=="/all-adapters" set "ADAPTERS=1"
if not defined SystemRoot (
    echo SystemRoot is not set, so the system's commands cannot be found: nothing was updated.
    exit /b 2
)
set "FIND=%SystemRoot%\System32\find.exe"
set "FINDSTR=%SystemRoot%\System32\findstr.exe"

rem One run at a time: the lock is a file that the whole run's error stream
rem is redirected to. Windows lets one process at a time write to it, and
rem closes it when the run's cmd ends, also when its window is closed. It is
rem in %TEMP%, which the user can always write, the same in every folder and
rem window, elevated or not; runs of two different users are not kept apart.
set "LOCK=%TEMP%\update-devices.lock"
set "LOCKED="
call :locked 2>"%LOCK%"
set "RESULT=%errorlevel%"
if defined LOCKED exit /b %RESULT%
rem cmd has said why on the line before, in the system's words.
if not exist "%LOCK%" goto no_lock
if exist "%LOCK%\*" goto no_lock
echo update-devices.bat is already running (its lock file "%LOCK%" is in use): this run stops and updates nothing.
exit /b 4
:no_lock
echo Cannot make the lock file "%LOCK%": nothing was updated.
exit /b 2

rem :locked - the run, while it holds the lock. Its error stream goes where its
rem output goes: the lock took the other.
:locked
set "LOCKED=1"
call :run 2>&1
exit /b %errorlevel%

:run
rem A folder of this run's own for its files: mkdir fails on one that exists.
set "RUN="
for /l %%N in (1,1,10) do if not defined RUN call :make_run_folder
if not defined RUN (
    echo Cannot make a folder for this run's files in "%TEMP%": nothing was updated.
    exit /b 2
)
echo This run's files: "%RUN%"
set "DEVICES=%RUN%\devices.txt"
set "NARRATION=%RUN%\trawlnet.txt"
set "FINDER_ERRORS=%RUN%\trawlnet-errors.txt"
set "LIST=%NETS%"
if not defined ADAPTERS goto search
rem trawlnet searches the adapter list when its list file names no network.
set "LIST=%RUN%\no-networks.txt"
type nul >"%LIST%"
echo Searching the networks of every network adapter of this PC for devices...
goto search_now
:search
echo Searching the networks of "%NETS%" for devices...
:search_now
rem The finder's console text is a diagnostic narration, kept in a file. Its
rem standard error (what failed, what was not searched as named) is kept too,
rem to be read below, and shown as soon as the finder has ended: cmd cannot
rem both show a stream and keep it.
ver >nul
"%HERE%trawlnet.exe" "%LIST%" "%DEVICES%" >"%NARRATION%" 2>"%FINDER_ERRORS%"
set "FINDER_RC=%errorlevel%"
if exist "%FINDER_ERRORS%" type "%FINDER_ERRORS%"
rem Any errorlevel but 0: "if errorlevel 1" would miss the negative ones.
if %FINDER_RC% neq 0 (
    echo trawlnet failed ^(errorlevel %FINDER_RC%^): see the message above and "%NARRATION%". Nothing was updated.
    exit /b 2
)
if not exist "%DEVICES%" (
    echo trawlnet did not run or made no device list ^(see the message above and "%NARRATION%"^): nothing was updated.
    exit /b 2
)
rem Every line of trawlnet's about the network list file says that it was not
rem searched as written. With /all-adapters the file names no network on
rem purpose, and the line saying that the adapter list is searched is expected.
if defined ADAPTERS goto check_adapters
"%FIND%" "the network list file """ "%FINDER_ERRORS%" >nul
if errorlevel 1 goto searched
echo The network list file "%NETS%" was not searched as written ^(trawlnet's lines above say why^): nothing was updated.
echo Correct the file. To search the networks of every network adapter of this PC instead: update-devices.bat /all-adapters
exit /b 5
:check_adapters
"%FINDSTR%" /v /c:"names no network; the adapter list is searched instead" "%FINDER_ERRORS%" | "%FIND%" "the network list file """ >nul
if errorlevel 1 goto searched
echo The adapter list was not searched as asked ^(trawlnet's lines above say why^): nothing was updated.
exit /b 5
:searched
set /a FOUND=0, FAILED=0
rem One device address a line (followed by a blank): the first token is the address.
for /f "usebackq tokens=1" %%D in ("%DEVICES%") do call :update %%D
echo.
if %FOUND% gtr 0 goto summary
if defined ADAPTERS (
    echo No device found on the networks of this PC's network adapters: nothing was updated.
) else (
    echo No device found on the networks of "%NETS%": nothing was updated.
)
exit /b 3
:summary
echo %FOUND% device(s) found, %FAILED% failed.
if %FAILED% gtr 0 exit /b 1
exit /b 0

rem :make_run_folder - tries one new name for the run's folder.
:make_run_folder
set "TRY=%TEMP%\update-devices-%RANDOM%%RANDOM%"
rem mkdir leaves the errorlevel as it was when it succeeds.
ver >nul
mkdir "%TRY%" 2>nul
if errorlevel 1 exit /b 0
set "RUN=%TRY%"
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
set "LOG=%RUN%\%1.log"
echo Updating %1 (log "%LOG%"):
call :update_device %1 2>&1 | "%HERE%pipmark.exe" "%LOG%"
if %errorlevel% neq 0 (
    set /a FAILED+=1
    echo.
    echo %1: the update log "%LOG%" is incomplete.
    exit /b 1
)
rem pipmark ends without a line break after its last dot or heading.
echo.
"%FINDSTR%" /b /c:">>> Done." "%LOG%" >nul
if errorlevel 1 (
    set /a FAILED+=1
    echo %1: the update did not finish, see "%LOG%".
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
