# Third-party libraries, all from Debian packages.

if(CMAKE_CROSSCOMPILING AND WIN32)
  find_library(GCRYPT_LIB NAMES libgcrypt.a gcrypt REQUIRED)
  find_library(GPGERROR_LIB NAMES libgpg-error.a gpg-error REQUIRED)
  find_path(GCRYPT_INCLUDE gcrypt.h REQUIRED)
  add_library(qel_gcrypt INTERFACE)
  target_include_directories(qel_gcrypt SYSTEM INTERFACE ${GCRYPT_INCLUDE})
  target_link_libraries(qel_gcrypt INTERFACE ${GCRYPT_LIB} ${GPGERROR_LIB} ws2_32)
else()
  find_library(GCRYPT_LIB NAMES gcrypt REQUIRED)
  find_library(GPGERROR_LIB NAMES gpg-error REQUIRED)
  add_library(qel_gcrypt INTERFACE)
  target_link_libraries(qel_gcrypt INTERFACE ${GCRYPT_LIB} ${GPGERROR_LIB})
endif()

# Boost (header-only Asio and Beast). For the Windows build the include path holds only a boost
# link, never the host's whole /usr/include.
add_library(qel_boost INTERFACE)
if(CMAKE_CROSSCOMPILING AND WIN32)
  set(boost_shim ${CMAKE_BINARY_DIR}/boost-include)
  file(MAKE_DIRECTORY ${boost_shim})
  if(NOT EXISTS ${boost_shim}/boost)
    file(CREATE_LINK /usr/include/boost ${boost_shim}/boost SYMBOLIC)
  endif()
  target_include_directories(qel_boost SYSTEM INTERFACE ${boost_shim})
  target_link_libraries(qel_boost INTERFACE ws2_32 mswsock)
endif()
