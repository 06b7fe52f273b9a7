# What `cmake --install` puts where, and the release package made from it by
# CPack (`cmake --build --preset mingw --target package`): a .zip of the two
# .exe files, the user guide and the example batch file on Windows, a .tar.gz
# of the two programs and the user guide elsewhere. No simulator, no tests.
install(TARGETS trawlnet pipmark RUNTIME DESTINATION .)
if(WIN32)
  # The guide with CR LF line ends, so that Notepad of any Windows version shows it right.
  configure_file(packaging/USER-GUIDE.txt "${CMAKE_BINARY_DIR}/packaging/USER-GUIDE.txt" @ONLY NEWLINE_STYLE CRLF)
  install(FILES "${CMAKE_BINARY_DIR}/packaging/USER-GUIDE.txt" packaging/update-devices.bat DESTINATION .)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win64)
else()
  configure_file(packaging/USER-GUIDE.txt "${CMAKE_BINARY_DIR}/packaging/USER-GUIDE.txt" @ONLY NEWLINE_STYLE UNIX)
  install(FILES "${CMAKE_BINARY_DIR}/packaging/USER-GUIDE.txt" DESTINATION .)
  set(CPACK_GENERATOR TGZ)
  string(TOLOWER "${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}" CPACK_SYSTEM_NAME)
endif()
set(CPACK_PACKAGE_NAME trawlnet-pipmark)
set(CPACK_PACKAGE_VENDOR "")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "trawlnet (device finder) and pipmark (progress filter)")
set(CPACK_PACKAGE_FILE_NAME "${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-${CPACK_SYSTEM_NAME}")
set(CPACK_PACKAGE_DIRECTORY "${CMAKE_BINARY_DIR}")
include(CPack)
