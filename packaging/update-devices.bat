@echo off
rem update-devices.bat [NETWORK-LIST-FILE | /all-adapters] - the example
rem update procedure: trawlnet.exe finds the devices, then pipmark.exe runs
rem update-one.bat for each one and keeps its log. Errorlevels alone decide;
rem what each one of its own means: USER-GUIDE.txt, "Reading the result".
setlocal EnableExtensions DisableDelayedExpansion
set "HERE=%~dp0"
set "NETS=%~1"
rem Started from Explorer (a double-click, or a list file dropped on it), cmd
rem runs  cmd.exe /c ""THIS-FILE" "  or  cmd.exe /c ""THIS-FILE" "LIST""  in a
rem window that closes at the end: then the result waits for a key. Each quote
rem becomes a |, so that none ends this line's (twice: where cmd has no
rem %cmdcmdline%, as Wine's, the first line leaves a quote of its own).
set "STARTED_AS=.%cmdcmdline:"=|%"
set "STARTED_AS=%STARTED_AS:"=|%"
set "STARTED_AS=%STARTED_AS:*/c =%"
set "PAUSE_AT_END="
if /i "%STARTED_AS%"=="||%~f0| %~1|" set "PAUSE_AT_END=1"
if /i "%STARTED_AS%"=="||%~f0| |%~1||" set "PAUSE_AT_END=1"
call :main
set "RESULT=%errorlevel%"
if not defined PAUSE_AT_END exit /b %RESULT%
echo.
echo update-devices.bat has ended with errorlevel %RESULT% (USER-GUIDE.txt, "Reading the result").
pause
exit /b %RESULT%

:main
rem The list: the one named, else nets.txt in the working folder, else the
rem one beside this batch file (the working folder of a double-click).
if defined NETS goto lock
for %%F in ("nets.txt") do set "NETS=%%~fF"
if exist "%NETS%" goto lock
set "NETS=%HERE%nets.txt"
if exist "%NETS%" goto lock
echo No network list file: no nets.txt in the working folder "%CD%", nor beside this batch file ("%NETS%"). Write one, or name it: update-devices.bat FILE. Nothing was updated.
exit /b 2
:lock
rem One run at a time: the run's error stream goes to a lock file in %TEMP%,
rem which Windows lets one process write at a time, and lets go when the run
rem ends, also when its window is closed. If cmd cannot open it, it says why.
set "LOCK=%TEMP%\update-devices.lock"
set "LOCKED="
call :locked 2>"%LOCK%"
set "RESULT=%errorlevel%"
if defined LOCKED exit /b %RESULT%
if not exist "%LOCK%" goto no_lock
if exist "%LOCK%\*" goto no_lock
echo update-devices.bat is already running (its lock file "%LOCK%" is in use): this run stops and updates nothing.
exit /b 4
:locked
set "LOCKED=1"
call :run 2>&1
exit /b %errorlevel%

:run
rem A folder of this run's own for its files, in ten tries: mkdir fails on
rem one that exists, and cmd's %RANDOM% repeats in runs started together.
set "RUN="
for /l %%N in (1,1,10) do if not defined RUN call :new_folder
if not defined RUN goto no_folder
echo This run's files: "%RUN%"
rem trawlnet searches every adapter's network when its list names none (NUL).
set "LIST=%NETS%"
if /i "%NETS%"=="/all-adapters" set "LIST=NUL"
if "%LIST%"=="NUL" echo Searching the networks of every network adapter of this PC for devices...
if not "%LIST%"=="NUL" echo Searching the networks of "%NETS%" for devices...
rem Its messages show as they come; its narration goes to a file. The query
rem goes to each network three times: one a lossy network drops would pass a
rem device by without a word (USER-GUIDE.txt, "update-devices.bat in detail").
"%HERE%trawlnet.exe" --tries 3 "%LIST%" "%RUN%\devices.txt" >"%RUN%\trawlnet.txt"
set "FINDER=%errorlevel%"
if "%FINDER%"=="2" goto not_as_named
if not "%FINDER%"=="0" goto finder_failed
set /a FOUND=0, FAILED=0
set "STAND_IN="
rem The address is the first word of each line of the device list.
for /f "usebackq tokens=1" %%D in ("%RUN%\devices.txt") do call :update %%D
if defined STAND_IN goto stand_in
if %FOUND% equ 0 goto no_device
echo %FOUND% device(s) found, %FAILED% failed.
if %FAILED% gtr 0 exit /b 1
exit /b 0

:update
rem :update ADDRESS - one device, once (one that answered on two adapters'
rem networks is listed twice). pipmark ends with update-one.bat's
rem errorlevel, or with its own (124 to 127: it could not run it or keep the
rem whole log). No keyboard: a question ends the input rather than waiting.
if defined STAND_IN exit /b 0
if defined SEEN_%1 exit /b 0
set "SEEN_%1=1"
set /a FOUND+=1
echo Updating %1, log "%RUN%\%1.log":
"%HERE%pipmark.exe" "%RUN%\%1.log" -- "%HERE%update-one.bat" %1 <nul
set "UPDATE=%errorlevel%"
rem pipmark leaves the cursor after its last dot or heading.
echo.
if "%UPDATE%"=="0" exit /b 0
rem 7007 at the first device: update-one.bat is the example's stand-in.
if "%UPDATE%"=="7007" if %FOUND% equ 1 set "STAND_IN=1"
if defined STAND_IN exit /b 0
set /a FAILED+=1
echo %1: the update failed with errorlevel %UPDATE%: its reason is on the lines above that start with ">>>" (all of its lines: "%RUN%\%1.log").
exit /b 0

:new_folder
set "TRY=%TEMP%\update-devices-%RANDOM%%RANDOM%"
rem mkdir leaves the errorlevel as it was when it succeeds.
ver >nul
mkdir "%TRY%" 2>nul
if "%errorlevel%"=="0" set "RUN=%TRY%"
exit /b 0

:no_lock
echo Cannot make the lock file "%LOCK%": nothing was updated.
exit /b 2
:no_folder
echo Cannot make a folder for this run's files in "%TEMP%": nothing was updated.
exit /b 2
:finder_failed
echo trawlnet failed (errorlevel %FINDER%): see its message above and its narration "%RUN%\trawlnet.txt". Nothing was updated.
exit /b 2
:not_as_named
echo The search did not go as the list names it (trawlnet's errorlevel 2): its lines above say which line was not searched, or which device answered from where it cannot be reached. Nothing was updated.
exit /b 5
:no_device
echo No device found (USER-GUIDE.txt, "When no device is found"): nothing was updated.
exit /b 3
:stand_in
echo update-one.bat is still the example's stand-in (errorlevel 7007): nothing was updated. Put the real update command into it first (USER-GUIDE.txt, "The update command").
exit /b 7
