# The same source gives the same binaries wherever and whenever it is built:
# no source or build folder in them (__FILE__, debug information), and on
# Windows no link time in the PE header (its checksum then stays the same too).
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  # The later map wins where both match: the build folder may sit in the source.
  # C++ only: the resource compiler takes no such option.
  add_compile_options("$<$<COMPILE_LANGUAGE:CXX>:-ffile-prefix-map=${CMAKE_SOURCE_DIR}=.>"
                      "$<$<COMPILE_LANGUAGE:CXX>:-ffile-prefix-map=${CMAKE_BINARY_DIR}=build>")
endif()
if(MINGW)
  add_link_options(-Wl,--no-insert-timestamp)
endif()
