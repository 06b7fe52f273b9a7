@echo off
rem update-one.bat ADDRESS - updates the device at ADDRESS. update-devices.bat
rem runs it for each device found, through pipmark.exe, with no keyboard:
rem lines that start with ">>> " are shown, the others as dots, and all go to
rem the device's log. Errorlevel 0: the device was updated; any other: not.
rem How to write it: USER-GUIDE.txt, "The update command".
setlocal EnableExtensions DisableDelayedExpansion
rem ==== The update command: replace the lines from here ====
rem The example's stand-in: it updates nothing, says so, and ends with its own
rem errorlevel 7007, which update-devices.bat takes for "not replaced yet".
echo ^>^>^> update-one.bat is the example's stand-in: it did not update "%~1".
echo ^>^>^> Put the real update command into it (USER-GUIDE.txt, step 4).
exit /b 7007
rem ==== to here ====
