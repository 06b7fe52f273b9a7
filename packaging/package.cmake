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
set(release_package_name "${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-${CPACK_SYSTEM_NAME}")
set(CPACK_PACKAGE_FILE_NAME "${release_package_name}")
set(CPACK_PACKAGE_DIRECTORY "${CMAKE_BINARY_DIR}")
set(CPACK_STRIP_FILES TRUE)  # no debug information in the release
include(CPack)

if(BUILD_TESTS AND NOT SANITIZE)
  set(package_file "${CMAKE_BINARY_DIR}/${release_package_name}")
  if(WIN32)
    string(APPEND package_file ".zip")
  else()
    string(APPEND package_file ".tar.gz")
  endif()
  set(package_devsim "$<TARGET_FILE:devsim>")
  if(CMAKE_CROSSCOMPILING)
    set(package_devsim "${DEVSIM_PROGRAM}")
  endif()
  add_test(NAME release.package
           COMMAND bash "${PROJECT_SOURCE_DIR}/packaging/tests/package.sh" "${CMAKE_BINARY_DIR}" "${package_file}"
                   ${PROJECT_VERSION} "${package_devsim}" ${CMAKE_CROSSCOMPILING_EMULATOR})
  set_tests_properties(release.package PROPERTIES TIMEOUT 300)
  if(WIN32)
    foreach(program trawlnet pipmark)
      add_test(NAME release.version_resource.${program}
               COMMAND bash "${PROJECT_SOURCE_DIR}/packaging/tests/resources.sh" "${CMAKE_OBJDUMP}" "${CMAKE_OBJCOPY}"
                       $<TARGET_FILE:${program}> ${PROJECT_VERSION})
    endforeach()
  endif()
endif()
