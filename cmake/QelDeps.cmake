# Third-party libraries, all from Debian packages.

if(CMAKE_CROSSCOMPILING AND WIN32)
  find_library(GCRYPT_LIB NAMES libgcrypt.a gcrypt REQUIRED)
  find_library(GPGERROR_LIB NAMES libgpg-error.a gpg-error REQUIRED)
  find_path(GCRYPT_INCLUDE gcrypt.h REQUIRED)
  add_library(qel_gcrypt INTERFACE)
  target_include_directories(qel_gcrypt SYSTEM INTERFACE ${GCRYPT_INCLUDE})
  target_link_libraries(qel_gcrypt INTERFACE ${GCRYPT_LIB} ${GPGERROR_LIB} ws2_32)
elseif(QEL_STATIC_EXE)
  # Debian's archives are position-independent, so they serve the static-pie qel-d and every other
  # executable of the build alike.
  find_library(GCRYPT_STATIC_LIB NAMES libgcrypt.a REQUIRED)
  find_library(GPGERROR_STATIC_LIB NAMES libgpg-error.a REQUIRED)
  add_library(qel_gcrypt INTERFACE)
  target_link_libraries(qel_gcrypt INTERFACE ${GCRYPT_STATIC_LIB} ${GPGERROR_STATIC_LIB})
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
