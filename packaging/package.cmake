# What `cmake --install` puts where, and the release package made from it
# (`cmake --build --preset mingw --target package`): a .zip of the two .exe
# files, the user guide, the example procedure and its update command on
# Windows, in one folder named like the package; elsewhere a
# .tar.gz of the installed tree: bin/ with the two programs, their manual pages
# in share/man/man1/ and the user guide in share/doc/trawlnet-pipmark/. No
# simulator, no tests. Beside the package: SHA256SUMS.
#
# The user guide is rendered from the manual pages when the programs are
# installed (packaging/make-guide.cmake, with mandoc), into the install folder
# itself, so that a build that is never installed does not need mandoc. On Windows it has CR LF line ends, so
# that Notepad of any Windows version shows it right, and ends with the chapter
# on the example batch file; elsewhere the batch file is not installed and
# neither is its chapter.
find_program(MANDOC_PROGRAM mandoc)
set(guide_pages "")
# The pages for this system: of the lines marked for one system only, between
# '.\" {linux-only' (or '{windows-only') and '.\" }', only this system's stay.
# linux-only stands for every system but Windows.
if(WIN32)
  set(page_system windows)
  set(page_other_system linux)
else()
  set(page_system linux)
  set(page_other_system windows)
endif()
function(configure_page source destination)
  file(READ "${source}" text)
  set(kept "")
  set(end_marker ".\\\" }\n")
  while(TRUE)
    string(FIND "${text}" ".\\\" {" start)
    if(start EQUAL -1)
      break()
    endif()
    string(SUBSTRING "${text}" 0 ${start} before)
    string(APPEND kept "${before}")
    string(SUBSTRING "${text}" ${start} -1 text)
    string(FIND "${text}" "\n" line_end)
    string(SUBSTRING "${text}" 0 ${line_end} marker)
    string(FIND "${text}" "${end_marker}" block_end)
    if(NOT marker MATCHES "^\\.\\\\\" {(linux|windows)-only$" OR block_end EQUAL -1)
      message(FATAL_ERROR "${source}: \"${marker}\" is not a system's block (.\\\" {linux-only or {windows-only, "
                          "ended by .\\\" })")
    endif()
    math(EXPR body_start "${line_end} + 1")
    math(EXPR body_length "${block_end} - ${body_start}")
    string(SUBSTRING "${text}" ${body_start} ${body_length} body)
    if(body MATCHES "\\.\\\\\" {")
      message(FATAL_ERROR "${source}: a block in a block after \"${marker}\"")
    endif()
    if(marker STREQUAL ".\\\" {${page_system}-only")
      string(APPEND kept "${body}")
    endif()
    string(LENGTH "${end_marker}" end_length)
    math(EXPR rest "${block_end} + ${end_length}")
    string(SUBSTRING "${text}" ${rest} -1 text)
  endwhile()
  string(APPEND kept "${text}")
  get_filename_component(name "${destination}" NAME)
  file(WRITE "${CMAKE_BINARY_DIR}/packaging/man/${name}.${page_system}.in" "${kept}")
  configure_file("${CMAKE_BINARY_DIR}/packaging/man/${name}.${page_system}.in" "${destination}" @ONLY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${source}")
endfunction()
foreach(program trawlnet pipmark)
  configure_page("${PROJECT_SOURCE_DIR}/packaging/man/${program}.1.in" "${CMAKE_BINARY_DIR}/packaging/man/${program}.1")
  list(APPEND guide_pages "${CMAKE_BINARY_DIR}/packaging/man/${program}.1")
endforeach()
# The package's name, which is also its one folder: win32 or win64 (win-arm64)
# as the target's manifest says (windows-resources.cmake), else the system.
if(WIN32)
  set(package_system_x86 win32)
  set(package_system_amd64 win64)
  set(package_system_arm64 win-arm64)
  set(package_system ${package_system_${WINDOWS_ARCHITECTURE}})
  set(package_format zip)
else()
  string(TOLOWER "${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}" package_system)
  set(package_format tar.gz)
endif()
set(release_package_name "trawlnet-pipmark-${PROJECT_VERSION}-${package_system}")
# On Windows the guide begins with the procedure's chapter, which names the
# package's folder, and its requirements are the DLLs each program declares.
if(WIN32)
  set(guide_line_end CRLF)
  set(guide_chapter "${PROJECT_SOURCE_DIR}/packaging/update-devices.txt")
  set(guide_dll_lists "${PROJECT_SOURCE_DIR}/trawlnet/platform/dlls-win32.txt"
                      "${PROJECT_SOURCE_DIR}/pipmark/platform/dlls-win32.txt")
else()
  set(guide_line_end LF)
  set(guide_chapter "")
  set(guide_dll_lists "")
endif()
# Installed below, after the programs: install(CODE) runs in the order written.
# Each install renders the guide straight into its own folder (and names it in
# the install manifest): no file of the build folder is written, so installs
# side by side (the release tests) share nothing.
macro(install_user_guide destination)
  install(CODE "
    set(guide_folder \"${destination}\")
    if(NOT IS_ABSOLUTE \"\${guide_folder}\")
      set(guide_folder \"\${CMAKE_INSTALL_PREFIX}/\${guide_folder}\")
    endif()
    set(guide \"\$ENV{DESTDIR}\${guide_folder}/USER-GUIDE.txt\")
    message(STATUS \"Installing: \${guide}\")
    execute_process(COMMAND \"${CMAKE_COMMAND}\" \"-DMANDOC=${MANDOC_PROGRAM}\" \"-DOBJDUMP=${CMAKE_OBJDUMP}\"
                            -DVERSION=${PROJECT_VERSION} \"-DPAGES=${guide_pages}\"
                            \"-DPROGRAMS=$<TARGET_FILE:trawlnet>;$<TARGET_FILE:pipmark>\"
                            \"-DDLL_LISTS=${guide_dll_lists}\" \"-DPACKAGE_FOLDER=${release_package_name}\"
                            \"-DMANIFEST=${PROJECT_SOURCE_DIR}/packaging/app.manifest.in\" -DARCHITECTURE=${WINDOWS_ARCHITECTURE}
                            \"-DCHAPTER=${guide_chapter}\" -DLINE_END=${guide_line_end} \"-DOUTPUT=\${guide}\"
                            -P \"${PROJECT_SOURCE_DIR}/packaging/make-guide.cmake\"
                    RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR \"USER-GUIDE.txt could not be made\")
    endif()
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${guide_folder}/USER-GUIDE.txt\")")
endmacro()
if(WIN32)
  install(TARGETS trawlnet pipmark RUNTIME DESTINATION .)
  install_user_guide(.)
  install(FILES packaging/update-devices.bat packaging/update-one.bat DESTINATION .)
else()
  set(CMAKE_INSTALL_DOCDIR "share/doc/trawlnet-pipmark" CACHE PATH "Where the user guide is installed")
  include(GNUInstallDirs)
  install(TARGETS trawlnet pipmark RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
  install_user_guide("${CMAKE_INSTALL_DOCDIR}")
  install(FILES ${guide_pages} DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
endif()

# The package is written by a script of ours rather than CPack, which cannot fix
# the order and owners of the entries. A build folder that CPack was once set up
# in still holds its configuration, and while that file exists CMake reserves
# the target name `package`.
file(REMOVE "${CMAKE_BINARY_DIR}/CPackConfig.cmake" "${CMAKE_BINARY_DIR}/CPackSourceConfig.cmake")
add_custom_target(package
  COMMAND "${CMAKE_COMMAND}" "-DBUILD_DIR=${CMAKE_BINARY_DIR}" "-DSOURCE_DIR=${PROJECT_SOURCE_DIR}"
          "-DPACKAGE_NAME=${release_package_name}" "-DFORMAT=${package_format}"
          -P "${PROJECT_SOURCE_DIR}/packaging/make-package.cmake"
  COMMENT "Release package ${release_package_name}.${package_format} and SHA256SUMS"
  VERBATIM)
add_dependencies(package trawlnet pipmark)

if(RELEASE_TESTS AND NOT SANITIZE)
  set(package_file "${CMAKE_BINARY_DIR}/${release_package_name}.${package_format}")
  set(package_devsim "$<TARGET_FILE:devsim>")
  if(CMAKE_CROSSCOMPILING)
    set(package_devsim "${DEVSIM_PROGRAM}")
  endif()
  set(package_update_tool -)
  if(WIN32)
    # The maker's update tool of the user guide's example, for its steps.
    add_executable(update_tool packaging/tests/update-tool.cc)
    set_target_properties(update_tool PROPERTIES OUTPUT_NAME update-tool)
    target_link_libraries(update_tool PRIVATE project_options)
    set(package_update_tool $<TARGET_FILE:update_tool>)
  endif()
  # The programs of the package run (package-programs.sh): each program's
  # --version, and on Windows the user guide's steps, each with Wine's start
  # (its server, cmd, the programs): the procedure four times, ipconfig and
  # winepath, some 40 starts, and four search windows.
  timeout_for(programs_limit 120 40)
  if(WINDOWS_ARCHITECTURE STREQUAL "x86")
    # The package is made and checked on the build machine, which cannot run
    # 32-bit programs; its programs run in the 32-bit test guest, which cannot
    # make the package (no cross tools): release.package_programs, on the
    # package that release.package left in this build folder.
    add_test(NAME release.package
             COMMAND bash "${PROJECT_SOURCE_DIR}/packaging/tests/package.sh" --contents-only "${CMAKE_BINARY_DIR}"
                     "${package_file}" ${PROJECT_VERSION} "${package_devsim}" "${PROJECT_SOURCE_DIR}"
                     "${CMAKE_OBJDUMP}" "${package_update_tool}")
    add_test(NAME release.package_programs
             COMMAND bash "${PROJECT_SOURCE_DIR}/packaging/tests/package-programs.sh" "${package_file}"
                     ${PROJECT_VERSION} "${package_devsim}" "${PROJECT_SOURCE_DIR}" "${package_update_tool}"
                     ${CMAKE_CROSSCOMPILING_EMULATOR})
    set_tests_properties(release.package_programs PROPERTIES TIMEOUT ${programs_limit} SKIP_RETURN_CODE 77
                         RESOURCE_LOCK package)
    # The package made and its contents checked: seconds once built, no program started.
    set(package_limit 120)
  else()
    add_test(NAME release.package
             COMMAND bash "${PROJECT_SOURCE_DIR}/packaging/tests/package.sh" "${CMAKE_BINARY_DIR}" "${package_file}"
                     ${PROJECT_VERSION} "${package_devsim}" "${PROJECT_SOURCE_DIR}" "${CMAKE_OBJDUMP}"
                     "${package_update_tool}" ${CMAKE_CROSSCOMPILING_EMULATOR})
    # The package made (seconds once built), then its programs run as above.
    set(package_limit ${programs_limit})
  endif()
  # Exit 77: the programs cannot run here (no Wine, not root for their namespaces).
  set_tests_properties(release.package PROPERTIES TIMEOUT ${package_limit} SKIP_RETURN_CODE 77 RESOURCE_LOCK package)
  # Two builds of a copy of the source with the preset of this build folder.
  if(NOT WIN32 OR CMAKE_CROSSCOMPILING)
    if(NOT WIN32)
      set(reproducible_preset default)
    elseif(WINDOWS_ARCHITECTURE STREQUAL "x86")
      set(reproducible_preset mingw-i686)
    else()
      set(reproducible_preset mingw)
    endif()
    add_test(NAME release.reproducible
             COMMAND bash "${PROJECT_SOURCE_DIR}/packaging/tests/reproducible.sh" "${PROJECT_SOURCE_DIR}"
                     ${reproducible_preset} "${release_package_name}.${package_format}")
    # Two whole builds: alone, since they take both cores, and out of the inner
    # loop (label slow; the native and mingw-full test presets run it). Each
    # build 1 to 2 min quiet (221 s for both, Windows), up to 10 min on a
    # machine that other builds load 20 times over.
    set_tests_properties(release.reproducible PROPERTIES TIMEOUT 1800 RUN_SERIAL TRUE LABELS slow)
  endif()
  # The user guide as its reader meets it: width, characters, contents, the
  # procedure first and nothing of another system (on Windows).
  add_test(NAME release.guide COMMAND bash "${PROJECT_SOURCE_DIR}/packaging/tests/guide.sh" "${CMAKE_BINARY_DIR}")
  if(NOT WIN32)
    add_test(NAME release.install COMMAND bash "${PROJECT_SOURCE_DIR}/packaging/tests/install.sh" "${CMAKE_BINARY_DIR}"
                                          ${PROJECT_VERSION})
    add_test(NAME release.manual_pages
             COMMAND bash "${PROJECT_SOURCE_DIR}/packaging/tests/manual-pages.sh" "${CMAKE_BINARY_DIR}"
                     "${PROJECT_SOURCE_DIR}" ${PROJECT_VERSION})
    # The check that the help tests make of --help against the manual page,
    # on cases it must pass and cases it must fail.
    add_test(NAME release.help_text_check
             COMMAND bash "${PROJECT_SOURCE_DIR}/packaging/tests/help-text-cases.sh")
    # The README's and the manual pages' Linux examples run as written, in a
    # namespace pair with a simulated device: two searches (two windows of
    # one to two seconds), make and two pipes.
    add_test(NAME release.examples
             COMMAND bash "${PROJECT_SOURCE_DIR}/packaging/tests/examples-linux.sh" $<TARGET_FILE:trawlnet>
                     $<TARGET_FILE:pipmark> "${PROJECT_SOURCE_DIR}" "${package_devsim}")
    timeout_for(limit 30 8)
    set_tests_properties(release.examples PROPERTIES TIMEOUT ${limit} SKIP_RETURN_CODE 77)
    # The Windows package's batch files read as Windows' cmd parses them, with
    # the reading's own cases (it only reads, so it runs here).
    add_test(NAME release.batch_text
             COMMAND bash "${PROJECT_SOURCE_DIR}/packaging/tests/batch-text-cases.sh" "${PROJECT_SOURCE_DIR}")
  endif()
  if(WIN32)
    # A DLL whose only deed is a marker file beside itself when it is loaded:
    # planted beside a program under the names it imports or loads.
    add_library(planted_marker MODULE packaging/tests/planted-marker-win32.cc)
    set_target_properties(planted_marker PROPERTIES PREFIX "" OUTPUT_NAME planted-marker)
    if(WINDOWS_ARCHITECTURE STREQUAL "x86")
      set(planted_entry _DllMain@12)  # stdcall's decorated name
    else()
      set(planted_entry DllMain)
    endif()
    # No C runtime: a planted msvcrt.dll must not import itself.
    target_link_options(planted_marker PRIVATE -nostdlib -nostartfiles "-Wl,-e,${planted_entry}")
    target_link_libraries(planted_marker PRIVATE kernel32)
    foreach(program trawlnet pipmark)
      add_test(NAME release.version_resource.${program}
               COMMAND bash "${PROJECT_SOURCE_DIR}/packaging/tests/resources.sh" "${CMAKE_OBJDUMP}" "${CMAKE_OBJCOPY}"
                       $<TARGET_FILE:${program}> ${PROJECT_VERSION} ${WINDOWS_ARCHITECTURE})
      add_test(NAME release.planted_dll.${program}
               COMMAND bash "${PROJECT_SOURCE_DIR}/packaging/tests/planted-dll.sh" "${CMAKE_OBJDUMP}"
                       $<TARGET_FILE:${program}> $<TARGET_FILE:planted_marker> ${CMAKE_CROSSCOMPILING_EMULATOR})
      # 3 starts of the program (Wine's server too), no wait.
      timeout_for(limit 60 4)
      set_tests_properties(release.planted_dll.${program} PROPERTIES TIMEOUT ${limit} SKIP_RETURN_CODE 77)
    endforeach()
    # The example procedure under Wine's cmd, in network namespaces with simulated devices.
    add_test(NAME release.batch
             COMMAND bash "${PROJECT_SOURCE_DIR}/packaging/tests/batch.sh" $<TARGET_FILE:trawlnet>
                     $<TARGET_FILE:pipmark> "${PROJECT_SOURCE_DIR}" "${package_devsim}" $<TARGET_FILE:update_tool>
                     ${CMAKE_CROSSCOMPILING_EMULATOR})
    # Some 60 runs of cmd, each starting several programs (175 starts), and
    # their windows: 6 min at load 10 with 45 of them; 92 s with 60 at load 6
    # to 8 on 15 cores. Minutes: out of the quick Windows check (label slow;
    # test preset mingw-full and CI run it).
    timeout_for(limit 300 175)
    set_tests_properties(release.batch PROPERTIES TIMEOUT ${limit} SKIP_RETURN_CODE 77 LABELS slow)
    if(WINDOWS_ARCHITECTURE STREQUAL "x86")
      # Both Windows packages in one release folder: here, since this build
      # comes second in the Windows suite (the 64-bit one is built by then).
      add_test(NAME release.collect COMMAND bash "${PROJECT_SOURCE_DIR}/packaging/tests/release-collect.sh"
                                            "${PROJECT_SOURCE_DIR}" ${PROJECT_VERSION})
      # scripts/release.sh builds both Windows packages (seconds once built,
      # minutes when a build folder is behind), as release.reproducible's builds.
      set_tests_properties(release.collect PROPERTIES TIMEOUT 900 RESOURCE_LOCK package)
    endif()
  endif()
endif()
