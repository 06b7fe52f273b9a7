# The target's processor as Windows names it in a manifest: x86 for a 32-bit
# build, amd64 (or arm64) for a 64-bit one.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(ARM64|arm64|aarch64)$")
  set(WINDOWS_ARCHITECTURE arm64)
elseif(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(WINDOWS_ARCHITECTURE x86)
else()
  set(WINDOWS_ARCHITECTURE amd64)
endif()

# Windows resources of a program: a version resource with the project's version
# and an application manifest, compiled by the resource compiler (windres with
# MinGW-w64) and linked into the .exe. Does nothing on other platforms.
#   add_windows_resources(TARGET "File description")
function(add_windows_resources target description)
  if(NOT WIN32)
    return()
  endif()
  set(RESOURCE_NAME ${target})
  set(RESOURCE_DESCRIPTION "${description}")
  # Four-part numbers for FILEVERSION and the manifest's assemblyIdentity.
  set(RESOURCE_VERSION_COMMAS "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0")
  set(RESOURCE_VERSION_DOTS "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0")
  set(dir "${CMAKE_CURRENT_BINARY_DIR}/${target}-resources")
  set(RESOURCE_MANIFEST "${dir}/${target}.manifest")
  configure_file("${PROJECT_SOURCE_DIR}/packaging/app.manifest.in" "${RESOURCE_MANIFEST}" @ONLY)
  configure_file("${PROJECT_SOURCE_DIR}/packaging/version.rc.in" "${dir}/${target}.rc" @ONLY)
  target_sources(${target} PRIVATE "${dir}/${target}.rc")
  # windres does not see that the .rc embeds the manifest: rebuild when it changes.
  set_source_files_properties("${dir}/${target}.rc" PROPERTIES OBJECT_DEPENDS "${RESOURCE_MANIFEST}")
  if(MSVC)
    target_link_options(${target} PRIVATE /MANIFEST:NO)  # the linker's own manifest would be a second one
  endif()
endfunction()
