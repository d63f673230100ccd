# Helpers that keep every module's build rules in one place.

# Warnings are errors in our own code (never in third-party code we compile).
function(qel_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion
                         -Wno-sign-conversion -Werror)
endfunction()

# Sources of a folder for the current target host: files ending in _windows.cpp are built only for
# Windows, files ending in _posix.cpp or _linux.cpp only elsewhere.
function(qel_host_sources out dir)
  file(GLOB all CONFIGURE_DEPENDS ${dir}/*.cpp)
  set(kept)
  foreach(f IN LISTS all)
    if(f MATCHES "_windows\\.cpp$")
      if(WIN32)
        list(APPEND kept ${f})
      endif()
    elseif(f MATCHES "_(posix|linux)\\.cpp$")
      if(NOT WIN32)
        list(APPEND kept ${f})
      endif()
    else()
      list(APPEND kept ${f})
    endif()
  endforeach()
  set(${out} ${kept} PARENT_SCOPE)
endfunction()

# qel_module(NAME name DEPS dep...): a static library qel_<name> from src/<name>/*.cpp.
function(qel_module)
  cmake_parse_arguments(M "" "NAME" "DEPS" ${ARGN})
  qel_host_sources(srcs ${CMAKE_CURRENT_SOURCE_DIR})
  if(NOT srcs)
    # A module whose code is still to come: headers only.
    add_library(qel_${M_NAME} INTERFACE)
    target_include_directories(qel_${M_NAME} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(qel_${M_NAME} INTERFACE ${M_DEPS})
    return()
  endif()
  add_library(qel_${M_NAME} STATIC ${srcs})
  target_include_directories(qel_${M_NAME} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(qel_${M_NAME} PUBLIC ${M_DEPS})
  qel_warnings(qel_${M_NAME})
endfunction()

# qel_unit_tests(NAME name DEPS dep...): one gtest executable qel_<name>_tests from
# tests/unit/<name>/*.cpp, registered with CTest (run under Wine when cross-compiling).
function(qel_unit_tests)
  cmake_parse_arguments(T "" "NAME" "DEPS" ${ARGN})
  qel_host_sources(srcs ${CMAKE_CURRENT_SOURCE_DIR}/${T_NAME})
  if(NOT srcs)
    return()
  endif()
  set(exe qel_${T_NAME}_tests)
  add_executable(${exe} ${srcs})
  target_include_directories(${exe} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${exe} PRIVATE ${T_DEPS} GTest::gmock GTest::gtest_main)
  target_compile_definitions(${exe} PRIVATE
    QEL_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    QEL_BINARY_DIR="${PROJECT_BINARY_DIR}")
  qel_warnings(${exe})
  add_test(NAME ${T_NAME} COMMAND ${exe} --gtest_brief=1)
  set_tests_properties(${T_NAME} PROPERTIES TIMEOUT 900 LABELS unit)
endfunction()
