# Project-wide compile settings and helpers for libraries, programs and tests.
add_library(velmora_options INTERFACE)
target_compile_options(velmora_options INTERFACE
  -Wall -Wextra -Wpedantic $<$<CXX_COMPILER_ID:GNU>:-Wshadow=local> -Wnon-virtual-dtor -Wcast-align -Wunused -Woverloaded-virtual
  -Wformat=2 -Wimplicit-fallthrough
  # At -O2 and above gcc 12 reports its own library headers (streambuf) under this one.
  $<$<CONFIG:Debug>:-Wnull-dereference>)
# gcc 12 misreads `"text" + std::string` at -O2 as an overlapping copy (its bug 105329).
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(velmora_options INTERFACE -Wno-restrict)
endif()
if(VELMORA_WERROR)
  target_compile_options(velmora_options INTERFACE -Werror)
endif()
# Release builds favour size: the tray program runs all day and its code pages are resident
# memory. -O2 instead of CMake's -O3 (whose inlining made the program a fifth larger for no
# gain a member would notice), and each function in its own section so the linker drops the
# ones nothing calls.
string(REPLACE "-O3" "-O2" CMAKE_C_FLAGS_RELEASE "${CMAKE_C_FLAGS_RELEASE}")
string(REPLACE "-O3" "-O2" CMAKE_CXX_FLAGS_RELEASE "${CMAKE_CXX_FLAGS_RELEASE}")
target_compile_options(velmora_options INTERFACE $<$<CONFIG:Release>:-ffunction-sections -fdata-sections>)
target_link_options(velmora_options INTERFACE $<$<CONFIG:Release>:LINKER:--gc-sections>)
# The program's ten thousand relative relocations packed (DT_RELR): the loader reads a few
# kilobytes at each start instead of a quarter of a megabyte of them.
target_link_options(velmora_options INTERFACE $<$<CONFIG:Release>:LINKER:-z,pack-relative-relocs>)
# Debug information is kept compressed: a debug build of every test program otherwise
# takes about 12 GB, enough to fill the disk of a machine that holds two checkouts.
target_compile_options(velmora_options INTERFACE $<$<CONFIG:Debug,RelWithDebInfo>:-gz>)
target_link_options(velmora_options INTERFACE $<$<CONFIG:Debug,RelWithDebInfo>:-gz>)
string(TOLOWER "${VELMORA_SANITIZE}" velmora_sanitize)
if(velmora_sanitize STREQUAL "thread")
  target_compile_options(velmora_options INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(velmora_options INTERFACE -fsanitize=thread)
elseif(VELMORA_SANITIZE)
  target_compile_options(velmora_options INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(velmora_options INTERFACE -fsanitize=address,undefined)
endif()
# A fuzzing build instruments every library and program of ours, not only the harnesses:
# libFuzzer's coverage feedback and the sanitizers must reach the code under test. Only the
# fuzz programs link libFuzzer's main (velmora_fuzz); the rest link the sanitizers alone.
set(VELMORA_FUZZING OFF)
if(VELMORA_BUILD_FUZZERS)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    set(VELMORA_FUZZING ON)
    target_compile_options(velmora_options INTERFACE
      -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    target_link_options(velmora_options INTERFACE -fsanitize=address,undefined)
    add_custom_target(fuzzers)
  else()
    message(WARNING "VELMORA_BUILD_FUZZERS needs clang (CC=clang CXX=clang++); only the CTest replays are built")
  endif()
endif()

# velmora_library(name SOURCES ... LIBS ...): a static library whose include root is its folder's parent.
# Every build refuses a library in which two objects define the same name strongly (two
# classes of one qualified name in different folders): the linker would keep one of them
# for both without a word. A test checks them again, and the tray program's libraries
# together (one program links them all).
function(velmora_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;PUBLIC_INCLUDES" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${ARG_PUBLIC_INCLUDES})
  target_link_libraries(${name} PUBLIC velmora_options ${ARG_LIBS})
  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND sh ${CMAKE_SOURCE_DIR}/cmake/check-duplicate-symbols.sh ${CMAKE_NM} $<TARGET_FILE:${name}>
    VERBATIM)
  set_property(GLOBAL APPEND PROPERTY VELMORA_STATIC_LIBRARIES ${name})
endfunction()

# After the whole tree is read: the check over each library again and over the tray
# program's libraries together, and the check's own test on a planted pair (and on a
# library whose two files keep their classes apart).
function(velmora_duplicate_symbol_tests)
  if(NOT VELMORA_BUILD_TESTS)
    return()
  endif()
  get_property(libraries GLOBAL PROPERTY VELMORA_STATIC_LIBRARIES)
  set(files)
  foreach(library IN LISTS libraries)
    list(APPEND files $<TARGET_FILE:${library}>)
  endforeach()
  add_test(NAME static_libraries_without_duplicate_symbols
    COMMAND sh ${CMAKE_SOURCE_DIR}/cmake/check-duplicate-symbols.sh --each ${CMAKE_NM} ${files})
  set_tests_properties(static_libraries_without_duplicate_symbols PROPERTIES TIMEOUT 120 LABELS build)
  set(program_files)
  foreach(library velmora_ui velmora_core platform ClientAPISDK TunnelKit FerrowaveNetworkSDK IKEv2NetworkSDK
                  OpenVPNHelperSDK AlwaysOnVPNHelper DynamicStore)
    if(TARGET ${library})
      list(APPEND program_files $<TARGET_FILE:${library}>)
    endif()
  endforeach()
  if(program_files)
    add_test(NAME tray_program_libraries_without_duplicate_symbols
      COMMAND sh ${CMAKE_SOURCE_DIR}/cmake/check-duplicate-symbols.sh ${CMAKE_NM} ${program_files})
    set_tests_properties(tray_program_libraries_without_duplicate_symbols PROPERTIES TIMEOUT 120 LABELS build)
  endif()
  set(fixture ${CMAKE_SOURCE_DIR}/cmake/duplicate-symbols)
  add_library(duplicate_symbols_planted STATIC ${fixture}/first.cpp ${fixture}/twin/first.cpp)
  add_library(duplicate_symbols_apart STATIC ${fixture}/first.cpp ${fixture}/separate.cpp)
  add_test(NAME duplicate_symbol_check_finds_a_planted_pair
    COMMAND ${CMAKE_COMMAND} -DCHECK=${CMAKE_SOURCE_DIR}/cmake/check-duplicate-symbols.sh -DNM=${CMAKE_NM}
            -DPLANTED=$<TARGET_FILE:duplicate_symbols_planted> -DAPART=$<TARGET_FILE:duplicate_symbols_apart>
            -P ${fixture}/CheckTheCheck.cmake)
  set_tests_properties(duplicate_symbol_check_finds_a_planted_pair PROPERTIES TIMEOUT 60 LABELS build)
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL velmora_duplicate_symbol_tests)

# velmora_test(name SOURCES ... LIBS ... [LABELS ...] [TEST_PREFIX text]): a GoogleTest program
# registered with CTest, each test's name led by TEST_PREFIX when given.
function(velmora_test name)
  if(NOT VELMORA_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "TIMEOUT;RESOURCE_LOCK;TEST_PREFIX" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE velmora_options ${ARG_LIBS} GTest::gtest GTest::gmock)
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  # ThreadSanitizer slows a program down several times more than the AddressSanitizer does.
  if(velmora_sanitize STREQUAL "thread")
    math(EXPR ARG_TIMEOUT "${ARG_TIMEOUT} * 3")
  endif()
  if(name IN_LIST VELMORA_TSAN_TESTS)
    list(APPEND ARG_LABELS tsan)
    add_dependencies(tsan_tests ${name})
  endif()
  set(extra)
  set(extra_discovery)
  if(ARG_RESOURCE_LOCK)
    # Tests that hold one machine-wide thing (a fixed namespace name, a single-instance lock)
    # must not run at the same time as each other under ctest -j.
    set(extra RESOURCE_LOCK ${ARG_RESOURCE_LOCK})
  endif()
  if(ARG_TEST_PREFIX)
    list(APPEND extra_discovery TEST_PREFIX ${ARG_TEST_PREFIX})
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 ${extra_discovery}
    PROPERTIES TIMEOUT ${ARG_TIMEOUT} ${extra})
  # The labels are set by a script of their own, run by CTest after the discovery: handed
  # to the discovery as properties, a second label became a property name and was lost.
  if(ARG_LABELS)
    set(labels_script ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
    file(WRITE ${labels_script}
      "if(${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${ARG_LABELS}\")\nendif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${labels_script})
  endif()
endfunction()

# velmora_fuzz(name SOURCES ... LIBS ... [CORPUS dir]): a libFuzzer target (a file that defines
# LLVMFuzzerTestOneInput). Always registered with CTest as <name>_replay, which feeds the target
# its corpus and a bounded, seeded stream of mutated inputs, so the gcc sanitizer build checks it
# too; with clang and VELMORA_BUILD_FUZZERS=ON it is also built as a real libFuzzer program
# (all of them: the `fuzzers` target), and a test checks that the code it drives is instrumented.
function(velmora_fuzz name)
  cmake_parse_arguments(ARG "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  if(VELMORA_BUILD_TESTS)
    add_executable(${name}_replay ${ARG_SOURCES} ${CMAKE_SOURCE_DIR}/testsupport/src/FuzzReplayMain.cpp)
    target_link_libraries(${name}_replay PRIVATE velmora_options ${ARG_LIBS})
    add_test(NAME ${name}_replay COMMAND ${name}_replay ${ARG_CORPUS})
    set_tests_properties(${name}_replay PROPERTIES TIMEOUT 300 LABELS fuzz)
  endif()
  if(VELMORA_FUZZING)
    add_executable(${name} ${ARG_SOURCES})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${name} PRIVATE velmora_options ${ARG_LIBS})
    add_dependencies(fuzzers ${name})
    set(libraries "")
    foreach(lib IN LISTS ARG_LIBS)
      if(TARGET ${lib})
        get_target_property(type ${lib} TYPE)
        if(type STREQUAL "STATIC_LIBRARY")
          list(APPEND libraries $<TARGET_FILE:${lib}>)
        endif()
      endif()
    endforeach()
    list(JOIN libraries "," libraries)
    add_test(NAME ${name}_instrumented
      COMMAND ${CMAKE_COMMAND} "-DFILES=${libraries}" -P ${CMAKE_SOURCE_DIR}/cmake/CheckInstrumented.cmake)
    set_tests_properties(${name}_instrumented PROPERTIES LABELS fuzz)
  endif()
endfunction()

# velmora_benchmark(name SOURCES ... LIBS ...): a Google Benchmark program (not a test).
function(velmora_benchmark name)
  if(NOT VELMORA_BUILD_BENCHMARKS OR NOT benchmark_FOUND)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE velmora_options ${ARG_LIBS} benchmark::benchmark)
endfunction()
