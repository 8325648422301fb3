@echo off
rem Runs the speedup test kit; INSTALL-TESTS.txt says how. Needs administrator
rem rights; arguments go to the runner (run-tests.cmd --help lists them).
setlocal
"%~dp0kit_runner.exe" %*
exit /b %ERRORLEVEL%
