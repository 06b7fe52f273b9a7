# Writes the release package and its SHA256SUMS so that two builds of one
# commit give the same bytes, whatever the folder, the time, the user or the
# umask: the install tree, stripped, staged under the package's name, every
# entry with one fixed time, owner root, mode 0644 or 0755, in sorted order.
# CPack cannot be told the order or the owner, hence this script. It needs
# tar and gzip, or zip, and touch: a POSIX userland (MSYS2's on Windows).
#   cmake -D BUILD_DIR=... -D SOURCE_DIR=... -D PACKAGE_NAME=... -D FORMAT=zip|tar.gz
#         -P make-package.cmake
cmake_minimum_required(VERSION 3.20)
foreach(required BUILD_DIR SOURCE_DIR PACKAGE_NAME FORMAT)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "make-package.cmake: ${required} not set")
  endif()
endforeach()

# The time of every entry: SOURCE_DATE_EPOCH when set; else the last commit's
# time when the source is a git checkout of its own; else a fixed 2026-01-01
# 00:00:00 UTC (named in docs/developing.md).
set(fixed_epoch 1767225600)
set(epoch "$ENV{SOURCE_DATE_EPOCH}")
if(epoch STREQUAL "")
  set(epoch ${fixed_epoch})
  find_program(GIT git)
  if(GIT)
    execute_process(COMMAND "${GIT}" -C "${SOURCE_DIR}" rev-parse --show-toplevel
                    OUTPUT_VARIABLE top OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status ERROR_QUIET)
    # Only the source's own repository: not one that a copied tree happens to sit in.
    file(REAL_PATH "${SOURCE_DIR}" source_real)
    if(status EQUAL 0)
      file(REAL_PATH "${top}" top)
    endif()
    if(status EQUAL 0 AND top STREQUAL source_real)
      execute_process(COMMAND "${GIT}" -C "${SOURCE_DIR}" log -1 --format=%ct
                      OUTPUT_VARIABLE commit_time OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status ERROR_QUIET)
      if(status EQUAL 0 AND commit_time MATCHES "^[0-9]+$")
        set(epoch ${commit_time})
      endif()
    endif()
  endif()
endif()
if(NOT epoch MATCHES "^[0-9]+$")
  message(FATAL_ERROR "SOURCE_DATE_EPOCH is not a number of seconds: ${epoch}")
endif()

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    string(REPLACE ";" " " command "${ARGN}")
    message(FATAL_ERROR "failed (${status}): ${command}")
  endif()
endfunction()

set(stage "${BUILD_DIR}/package-stage")
file(REMOVE_RECURSE "${stage}")
# strip rewrites a PE header whose link time is left out (0) with the time of
# day, or with SOURCE_DATE_EPOCH when set.
set(ENV{SOURCE_DATE_EPOCH} ${epoch})
run("${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${stage}/${PACKAGE_NAME}" --strip)

file(GLOB_RECURSE entries LIST_DIRECTORIES false RELATIVE "${stage}" "${stage}/*")
list(SORT entries)
foreach(entry IN LISTS entries)
  # The programs 0755, everything else 0644.
  if(entry MATCHES "/(bin/)?(trawlnet|pipmark)(\\.exe)?$")
    file(CHMOD "${stage}/${entry}" FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                                      WORLD_READ WORLD_EXECUTE)
  else()
    file(CHMOD "${stage}/${entry}" FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  endif()
  run(touch -d "@${epoch}" "${stage}/${entry}")
endforeach()
list(JOIN entries "\n" listing)
file(WRITE "${stage}/entries" "${listing}\n")

set(package "${BUILD_DIR}/${PACKAGE_NAME}.${FORMAT}")
file(REMOVE "${package}" "${BUILD_DIR}/SHA256SUMS")
if(FORMAT STREQUAL "zip")
  # -X: no extra fields (owner, access times); -D: files only. The DOS time is
  # local time: taken in UTC, so that the time zone does not show.
  run("${CMAKE_COMMAND}" -E chdir "${stage}" "${CMAKE_COMMAND}" -E env TZ=UTC0
      zip -X -D -q -9 "${package}.part" -@ INPUT_FILE "${stage}/entries")
elseif(FORMAT STREQUAL "tar.gz")
  # gzip -n: no name or time in the gzip header.
  execute_process(COMMAND tar -C "${stage}" --no-recursion --format=gnu --owner=0 --group=0 --numeric-owner
                          "--mtime=@${epoch}" -cf - -T "${stage}/entries"
                  COMMAND gzip -9 -n
                  OUTPUT_FILE "${package}.part" RESULTS_VARIABLE statuses)
  if(NOT statuses STREQUAL "0;0")
    message(FATAL_ERROR "tar | gzip failed (${statuses}) for ${package}")
  endif()
else()
  message(FATAL_ERROR "make-package.cmake: unknown FORMAT ${FORMAT}")
endif()
file(RENAME "${package}.part" "${package}")
file(REMOVE_RECURSE "${stage}")

# The checksum file that `sha256sum -c SHA256SUMS` reads beside the package.
file(SHA256 "${package}" sum)
file(WRITE "${BUILD_DIR}/SHA256SUMS" "${sum}  ${PACKAGE_NAME}.${FORMAT}\n")
message(STATUS "Package: ${package} (entries dated ${epoch})")
