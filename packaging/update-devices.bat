@echo off
rem Example update procedure: find the devices with trawlnet, then update each
rem one, its progress shown by pipmark and logged to a file per device. How to
rem use it, what it checks and what each errorlevel means: USER-GUIDE.txt.
rem
rem   update-devices.bat [NETWORK-LIST-FILE]
rem   update-devices.bat /all-adapters
rem
rem The update command below is a stand-in that only prints progress lines:
rem replace the body of :update_device with the real command for a device.
rem Errorlevel at the end: 0 every device updated, 1 some update failed,
rem 2 the search did not run or made no device list, 3 no device was found,
rem 4 another run is in progress, 5 the networks were not searched as named,
rem 6 find.exe could not run or failed, so trawlnet's messages could not be
rem checked (nothing was updated in 5 and 6).
setlocal EnableExtensions DisableDelayedExpansion
set "HERE=%~dp0"
set "NETS=%~1"
rem Started by a double-click, cmd runs the batch as  cmd.exe /c ""PATH" "  in a
rem window of its own that closes when the batch ends: then, and only then, the
rem result stays on the screen until a key is pressed. Started from a command
rem prompt or another batch file, cmd's command line is another one.
set "DOUBLE_CLICKED="
rem The quotes go first, so that no text of the command line can end the
rem line's own; the dot keeps the variable defined, also when cmd has no
rem %cmdcmdline% (Wine's).
set "STARTED_AS=%cmdcmdline:"=%"
set "STARTED_AS=.%STARTED_AS%"
set "STARTED_AS=%STARTED_AS:"=%"
set "STARTED_AS=%STARTED_AS:*/c =%"
if /i "%STARTED_AS%"=="%~f0 " set "DOUBLE_CLICKED=1"
set "STARTED_AS="
call :main
set "RESULT=%errorlevel%"
if not defined DOUBLE_CLICKED exit /b %RESULT%
echo.
echo update-devices.bat has ended with errorlevel %RESULT% (USER-GUIDE.txt, "Reading the result").
pause
exit /b %RESULT%

:main
rem The default network list file: nets.txt in the working folder, else the
rem one beside this batch file (the working folder of a double-click).
if not "%NETS%"=="" goto named_list
if exist "nets.txt" (
    for %%F in ("nets.txt") do set "NETS=%%~fF"
    goto named_list
)
set "NETS=%HERE%nets.txt"
if exist "%NETS%" goto named_list
echo No network list file: no nets.txt in the working folder "%CD%", nor beside this batch file ("%NETS%"). Write one, or name it: update-devices.bat FILE. Nothing was updated.
exit /b 2
:named_list
set "ADAPTERS="
if /i "%NETS%"=="/all-adapters" set "ADAPTERS=1"
if not defined SystemRoot (
    echo SystemRoot is not set, so the system's commands cannot be found: nothing was updated.
    exit /b 2
)
set "FIND=%SystemRoot%\System32\find.exe"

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
rem 2: the search completed, but not as the list named; its lines, checked
rem below, say why. Any other errorlevel but 0: "if errorlevel 1" would miss
rem the negative ones.
if "%FINDER_RC%"=="2" goto finder_completed
if %FINDER_RC% neq 0 (
    echo trawlnet failed ^(errorlevel %FINDER_RC%^): see the message above and "%NARRATION%". Nothing was updated.
    exit /b 2
)
:finder_completed
if not exist "%DEVICES%" (
    echo trawlnet did not run or made no device list ^(see the message above and "%NARRATION%"^): nothing was updated.
    exit /b 2
)
rem Every line of trawlnet's about the network list file says that it, or a
rem line of it, was not searched as written, but for a comment line: a
rem network left out on purpose. With /all-adapters the file names no network
rem on purpose, and the line saying that the adapter list is searched is
rem expected. find.exe answers 0 (found) or 1 (not found); any other answer
rem (it failed, or could not run: 9009) stops the run, so that a check that
rem was never made never lets the devices be updated.
set "FIND_FAILED="
if not exist "%FINDER_ERRORS%" (
    set "FIND_FAILED=its file "%FINDER_ERRORS%" is missing"
    goto cannot_check
)
"%FIND%" "the network list file """ "%FINDER_ERRORS%" >nul
set "FIND_RC=%errorlevel%"
if "%FIND_RC%"=="1" goto searched
if not "%FIND_RC%"=="0" goto check_failed
rem At least one such line: each line of trawlnet's is looked at on its own.
set "NOT_AS_NAMED="
set /a LIST_LINES=0
for /f "usebackq delims=" %%L in ("%FINDER_ERRORS%") do (
    >"%RUN%\line.txt" echo.%%L
    call :check_line
)
if defined FIND_FAILED goto cannot_check
rem find saw a line about the list that the loop did not: it cannot be told.
if %LIST_LINES% equ 0 (
    set "FIND_FAILED=a line about the network list file could not be read"
    goto cannot_check
)
if not defined NOT_AS_NAMED goto searched
if defined ADAPTERS (
    echo The adapter list was not searched as asked ^(trawlnet's lines above say why^): nothing was updated.
    exit /b 5
)
echo The network list file "%NETS%" was not searched as written ^(trawlnet's lines above say why^): nothing was updated.
echo Correct the file. To search the networks of every network adapter of this PC instead: update-devices.bat /all-adapters
exit /b 5
:check_failed
set "FIND_FAILED="%FIND%" could not run or failed, errorlevel %FIND_RC%"
:cannot_check
echo Cannot check trawlnet's messages: %FIND_FAILED%. Nothing was updated.
exit /b 6
:searched
set /a FOUND=0, FAILED=0
rem One device address a line (followed by a blank): the first token is the address.
for /f "usebackq tokens=1" %%D in ("%DEVICES%") do call :update %%D
echo.
if not defined FIND_FAILED goto updated
echo Cannot check the update logs: %FIND_FAILED%. No device after it was updated.
exit /b 6
:updated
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

rem :check_line - one line of trawlnet's standard error, in line.txt: counts it
rem when it is about the network list file, and marks the run when it is not a
rem comment line (nor, with /all-adapters, the adapter list line).
:check_line
"%FIND%" "the network list file """ "%RUN%\line.txt" >nul
set "FIND_RC=%errorlevel%"
if "%FIND_RC%"=="1" exit /b 0
if not "%FIND_RC%"=="0" goto check_line_failed
set /a LIST_LINES+=1
"%FIND%" " is a comment, not searched: """ "%RUN%\line.txt" >nul
set "FIND_RC=%errorlevel%"
if "%FIND_RC%"=="0" exit /b 0
if not "%FIND_RC%"=="1" goto check_line_failed
if not defined ADAPTERS goto check_line_not_as_named
"%FIND%" "names no network; the adapter list is searched instead" "%RUN%\line.txt" >nul
set "FIND_RC=%errorlevel%"
if "%FIND_RC%"=="0" exit /b 0
if not "%FIND_RC%"=="1" goto check_line_failed
:check_line_not_as_named
set "NOT_AS_NAMED=1"
exit /b 0
:check_line_failed
set "FIND_FAILED="%FIND%" could not run or failed, errorlevel %FIND_RC%"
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
rem listed twice: it is updated once. After a check that could not be made,
rem no device is updated.
if defined FIND_FAILED exit /b 0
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
rem Done when the log's last line starts with ">>> Done.": for /f skips empty
rem lines and those starting with its eol character, so the last line is read
rem twice with two eol characters; "set NAME" writes the line as it is, after
rem "NAME=", where find can tell that it starts the line.
set "LOG_LAST_A="
set "LOG_LAST_B="
for /f "usebackq eol=; delims=" %%L in ("%LOG%") do set "LOG_LAST_A=%%L"
for /f "usebackq eol=# delims=" %%L in ("%LOG%") do set "LOG_LAST_B=%%L"
>"%RUN%\last-a.txt" set LOG_LAST_A
>"%RUN%\last-b.txt" set LOG_LAST_B
"%FIND%" "LOG_LAST_A=>>> Done." "%RUN%\last-a.txt" >nul
set "FIND_RC=%errorlevel%"
if not "%FIND_RC%"=="0" goto update_checked
"%FIND%" "LOG_LAST_B=>>> Done." "%RUN%\last-b.txt" >nul
set "FIND_RC=%errorlevel%"
:update_checked
if "%FIND_RC%"=="0" exit /b 0
if not "%FIND_RC%"=="1" goto update_not_checked
set /a FAILED+=1
echo %1: the update did not finish: the last line of its log "%LOG%" does not start with ">>> Done."
exit /b 1
:update_not_checked
set "FIND_FAILED="%FIND%" could not run or failed, errorlevel %FIND_RC%"
exit /b 1

rem :update_device ADDRESS - the stand-in update command: heading lines start
rem with ">>> " (escaped for echo as ^>^>^>), every other line is one dot.
:update_device
echo ^>^>^> Updating device %1
echo Connecting to %1 port 30718
for /l %%P in (10,10,100) do echo Sending firmware: %%P %%
echo ^>^>^> Done.
exit /b 0
