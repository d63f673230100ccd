# GoogleTest is compiled from Debian's sources with the project's own compiler, so the native
# sanitizer builds and the mingw build use the same code.
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
if(CMAKE_CROSSCOMPILING AND WIN32)
  set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
endif()
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
# googletest's own CMake defines the GTest:: aliases.
