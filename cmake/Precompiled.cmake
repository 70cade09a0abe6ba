# Build cost: unity builds and precompiled headers.
#
# Almost every file of ours includes the same large headers (GoogleTest, nlohmann-json, Qt,
# spdlog, the standard library), and under the sanitizers parsing them again is most of the
# cost of a small file: a cold build of the whole tree took more CPU time than a two-core
# machine has in CI's time. What each file compiles and what the tests check stay the same.
#
# Unity builds put a test program's files together, eight to a batch, so the headers are
# parsed once for the batch. Only the test programs listed compile that way. Two files of one
# program that both keep a helper of the same name in an anonymous namespace do not compile
# as one file: such files are compiled on their own (VELMORA_UNITY_APART_<program>), or the
# program stays off the list; its tests are never changed to fit.
#
# Precompiled headers: each target listed precompiles those heavy headers that it links
# (found from its link closure, so no target is handed a header whose include folders it
# lacks). Measured with gcc 12 under the sanitizers, loading a precompiled GoogleTest or
# nlohmann-json (about 100 MB each) costs about three quarters of parsing it, and the Qt
# widgets' headers (180 MB) about two thirds: a gain only where nearly every file of a target
# includes them (the Qt libraries and widget tests), a loss for a library in which a third of
# the files use nlohmann-json (platform), and next to nothing for a unity program.
#
# A target joins a list once it has been built that way with -Werror and its tests pass.
# VELMORA_PRECOMPILED_HEADERS=OFF turns both off (for example, to check that every file
# still includes what it uses).
option(VELMORA_PRECOMPILED_HEADERS "Build the listed tests as unity builds and precompile the heavy headers of the listed targets" ON)

set(VELMORA_UNITY_TESTS
  platform_tests clientapisdk_tests
  app_api_tests app_auth_tests app_localdatabase_tests app_posture_tests app_twofactor_tests)
# Built as unity builds with -Werror, each in about half the CPU time of its files apart (gcc 12
# under the sanitizers: 7 of app_sync_tests' files 200 s -> 102 s, 8 of app_core_tests' 90 s ->
# 53 s); they join the list once their tests have passed built that way
# (-DVELMORA_UNITY_TRY="app_core_tests;app_sync_tests"), with the files below kept apart.
# Test programs to try as unity builds in one's own build folder before they join the list.
set(VELMORA_UNITY_TRY "" CACHE STRING "Further test programs built as unity builds in this build folder")
list(APPEND VELMORA_UNITY_TESTS ${VELMORA_UNITY_TRY})
# Files compiled on their own: each keeps a local helper under the name another file of its
# program uses for its own.
set(VELMORA_UNITY_APART_platform_tests
  tunnels/tests/IKEv2TunnelTests.cpp mqtt/tests/MqttConnectionTests.cpp desktop/tests/SleepWakeSourceTests.cpp concurrency/tests/PublisherTests.cpp)
set(VELMORA_UNITY_APART_app_core_tests Core/tests/LogFileRollerTests.cpp Core/tests/LogFileSinkTests.cpp)  # kStart
set(VELMORA_UNITY_APART_app_sync_tests Sync/tests/ReconnectObserversTests.cpp)  # kCatalogue
set(VELMORA_PRECOMPILED_TARGETS)

# The names of everything the target links, directly or through the libraries it links.
function(_velmora_link_closure target out)
  set(seen)
  set(pending ${target})
  while(pending)
    list(POP_FRONT pending current)
    if(current IN_LIST seen OR NOT TARGET ${current})
      continue()
    endif()
    list(APPEND seen ${current})
    get_target_property(aliased ${current} ALIASED_TARGET)
    if(aliased)
      list(APPEND pending ${aliased})
    endif()
    get_target_property(direct ${current} LINK_LIBRARIES)
    get_target_property(interface ${current} INTERFACE_LINK_LIBRARIES)
    foreach(library IN LISTS direct interface)
      if(library MATCHES "^\\$<LINK_ONLY:([^$<>]+)>$")
        set(library ${CMAKE_MATCH_1})
      endif()
      if(library AND NOT library MATCHES "[$<>]")
        list(APPEND pending ${library})
      endif()
    endforeach()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

function(velmora_apply_build_cost)
  if(NOT VELMORA_PRECOMPILED_HEADERS)
    return()
  endif()
  foreach(target IN LISTS VELMORA_PRECOMPILED_TARGETS)
    if(NOT TARGET ${target})
      continue()
    endif()
    _velmora_link_closure(${target} closure)
    set(headers)
    if("GTest::gtest" IN_LIST closure)
      list(APPEND headers <gtest/gtest.h>)
    endif()
    if("nlohmann_json::nlohmann_json" IN_LIST closure)
      list(APPEND headers <nlohmann/json.hpp>)
    endif()
    if("spdlog::spdlog" IN_LIST closure)
      list(APPEND headers <spdlog/spdlog.h>)
    endif()
    if("Qt6::Widgets" IN_LIST closure)
      list(APPEND headers <QApplication> <QHBoxLayout> <QLabel> <QPainter> <QPointer> <QPushButton>
                          <QString> <QTimer> <QVBoxLayout> <QWidget>)
    endif()
    if(headers)
      # C++ files only: a C file of the target must not be handed C++ headers.
      list(TRANSFORM headers PREPEND "$<$<COMPILE_LANGUAGE:CXX>:")
      list(TRANSFORM headers APPEND ">")
      target_precompile_headers(${target} PRIVATE ${headers})
    endif()
  endforeach()
  foreach(target IN LISTS VELMORA_UNITY_TESTS)
    if(NOT TARGET ${target})
      continue()
    endif()
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
    # gcc takes every file but the one it was given for a header, and a test fixture in an
    # anonymous namespace there for a type that other files could see: its warning says so
    # for each test of the fixture. In a unity batch the files are still this program's own.
    target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
    get_target_property(folder ${target} SOURCE_DIR)
    foreach(file IN LISTS VELMORA_UNITY_APART_${target})
      set_source_files_properties(${folder}/${file} TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endforeach()
  endforeach()
endfunction()
# After the whole tree is read, when every target and its links are known.
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL velmora_apply_build_cost)
