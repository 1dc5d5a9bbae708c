# Build rules shared by every target of the project.

# Warnings are errors in our own code; third-party headers come in as system includes.
function(vemi_defaults target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
endfunction()

# The installed client's layout, as run paths relative to a file of it: its own folder, then the
# client's Bin seen from the client's folder (where the plugin manager runs), from a plugin's
# bin (Plugin\Com.Morvale.<key>\bin), from the music player's folder below one and from the
# network disk's VemiDisk\Bin. Every library and program that the
# setup's payload carries is linked with these alone, so the built file is the installed one
# byte for byte and finds what it links beside itself in both places, never in the build tree.
set(VEMI_INSTALLED_RUN_PATH "$ORIGIN" "$ORIGIN/Bin" "$ORIGIN/../../../Bin" "$ORIGIN/../../../../Bin" "$ORIGIN/../../../../../Bin")

# vemi_installed(<target> [NAME <Windows file name>])
# A library, module or program that the installed client holds, with the installed run paths;
# NAME (such as "Strata.dll" or "Vemi.exe") is its file name, and a library's soname.
function(vemi_installed target)
  cmake_parse_arguments(I "" "NAME" "" ${ARGN})
  set_target_properties(${target} PROPERTIES BUILD_WITH_INSTALL_RPATH ON
                        INSTALL_RPATH "${VEMI_INSTALLED_RUN_PATH}")
  if(I_NAME)
    string(REGEX MATCH "^(.*)(\\.[^.]+)$" ignored ${I_NAME})
    set_target_properties(${target} PROPERTIES PREFIX "" OUTPUT_NAME ${CMAKE_MATCH_1} SUFFIX ${CMAKE_MATCH_2})
  endif()
endfunction()

# vemi_test(NAME <name> SOURCES <files...> LIBS <targets...> [LABEL <label>] [TIMEOUT <seconds>])
# One GoogleTest executable; each test case becomes a CTest test with the label:
#   unit     one process, quick (the default)
#   threads  a unit test that is thread-heavy, so it also runs under TSan
#   e2e      several processes or real peers
#   slow     long runs
function(vemi_test)
  cmake_parse_arguments(T "" "NAME;LABEL;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT T_LABEL)
    set(T_LABEL unit)
  endif()
  # A long run names its own limit in place of the preset's.
  set(timeout)
  if(T_TIMEOUT)
    set(timeout TIMEOUT ${T_TIMEOUT})
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  vemi_defaults(${T_NAME})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  gtest_discover_tests(${T_NAME}
    PROPERTIES LABELS ${T_LABEL} ${timeout}
    # A test that makes no root of its own gets one of the build, never the user's.
    ENVIRONMENT "VEMI_ROOT=${CMAKE_BINARY_DIR}/test-machine"
    DISCOVERY_TIMEOUT 60)
endfunction()

# vemi_bench(NAME <name> SOURCES <files...> LIBS <targets...>)
function(vemi_bench)
  cmake_parse_arguments(B "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${B_NAME} ${B_SOURCES})
  vemi_defaults(${B_NAME})
  target_link_libraries(${B_NAME} PRIVATE ${B_LIBS} benchmark::benchmark)
endfunction()

# vemi_resources(<target> <manifest>)
# Appends the resources the manifest lists (see pal/tools/vemirc.cpp) to the target's file
# after each link; a change of the manifest relinks the target.
function(vemi_resources target manifest)
  get_filename_component(list ${manifest} ABSOLUTE)
  add_dependencies(${target} vemirc)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND vemirc $<TARGET_FILE:${target}> ${list}
    VERBATIM)
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${list})
endfunction()
