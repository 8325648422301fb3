# doctest, compiled by the same cross compiler as the module. Only its header
# goes on the include path, never the host's /usr/include.
set(SPEEDUP_DOCTEST_DIR ${CMAKE_BINARY_DIR}/doctest-include)
file(MAKE_DIRECTORY ${SPEEDUP_DOCTEST_DIR}/doctest)
configure_file(/usr/include/doctest/doctest.h ${SPEEDUP_DOCTEST_DIR}/doctest/doctest.h COPYONLY)

add_library(speedup_doctest_main STATIC ${CMAKE_SOURCE_DIR}/tests/support/doctest_main.cpp
            ${CMAKE_SOURCE_DIR}/tests/support/test_support.cpp ${CMAKE_SOURCE_DIR}/tests/support/host_fixture.cpp
            ${CMAKE_SOURCE_DIR}/tests/support/import_patch.cpp ${CMAKE_SOURCE_DIR}/tests/support/call_faults.cpp
            ${CMAKE_SOURCE_DIR}/tests/support/child_probes.cpp)
target_include_directories(speedup_doctest_main PUBLIC ${SPEEDUP_DOCTEST_DIR} ${CMAKE_SOURCE_DIR}/tests/support)
target_compile_definitions(speedup_doctest_main PUBLIC DOCTEST_CONFIG_NO_MULTITHREADING DOCTEST_CONFIG_NO_POSIX_SIGNALS)
target_compile_options(speedup_doctest_main PUBLIC -fexceptions)
target_link_libraries(speedup_doctest_main PUBLIC advapi32)

# One run per build folder: every test needs the fixture `clone`.
set(SPEEDUP_CLONE_LOCK_SCRIPT ${CMAKE_SOURCE_DIR}/testbed/clone_lock.sh)
include(${CMAKE_CURRENT_LIST_DIR}/clone_lock_fixture.cmake)

# The Wine prefix as a CTest fixture, so plain `ctest` works too: the first
# test makes the prefix (or checks that it reports Windows XP, which the
# module needs) and starts a persistent wineserver; the last stops it.
set(SPEEDUP_WINE_PREFIX_SCRIPT ${CMAKE_SOURCE_DIR}/testbed/wine_prefix.sh)
add_test(NAME wine_prefix_setup COMMAND bash ${SPEEDUP_WINE_PREFIX_SCRIPT} ${SPEEDUP_WINEPREFIX} prepare
         ${SPEEDUP_BIN_DIR}/tmp)
add_test(NAME wine_prefix_cleanup COMMAND bash ${SPEEDUP_WINE_PREFIX_SCRIPT} ${SPEEDUP_WINEPREFIX} stop)
set_tests_properties(wine_prefix_setup PROPERTIES FIXTURES_SETUP wine_prefix FIXTURES_REQUIRED clone LABELS quick
                     TIMEOUT 180)
set_tests_properties(wine_prefix_cleanup PROPERTIES FIXTURES_CLEANUP wine_prefix FIXTURES_REQUIRED clone
                     LABELS quick)

# speedup_test_traits(NAME [SLOW] [NATIVE]): every test is labelled `slow`
# (ten seconds or more on its own) or `quick` and needs the build folder's
# lock; one that runs Windows programs, that is every one not marked NATIVE,
# needs the Wine prefix.
function(speedup_test_traits name)
    cmake_parse_arguments(T "SLOW;NATIVE" "" "" ${ARGN})
    set_property(TEST ${name} APPEND PROPERTY FIXTURES_REQUIRED clone)
    if(T_SLOW)
        set_property(TEST ${name} APPEND PROPERTY LABELS slow)
    else()
        set_property(TEST ${name} APPEND PROPERTY LABELS quick)
    endif()
    if(T_NATIVE)
        set_property(TEST ${name} APPEND PROPERTY LABELS native)
    else()
        set_property(TEST ${name} APPEND PROPERTY FIXTURES_REQUIRED wine_prefix)
    endif()
endfunction()

# speedup_add_test(NAME name SOURCES a.cpp... [LIBS lib...] [LOCKS lock...] [TIMEOUT s]
#                  [WORKING_DIRECTORY dir] [SLOW])
# One doctest program run under Wine, in the bin folder unless told. LOCKS
# names shared state (the registry, the bin folder's log) that two programs
# must not use at once.
function(speedup_add_test)
    cmake_parse_arguments(T "SLOW" "NAME;TIMEOUT;WORKING_DIRECTORY" "SOURCES;LIBS;LOCKS;DEPENDS" ${ARGN})
    add_executable(${T_NAME} ${T_SOURCES})
    target_link_libraries(${T_NAME} PRIVATE speedup_doctest_main ${T_LIBS})
    if(T_DEPENDS)
        add_dependencies(${T_NAME} ${T_DEPENDS})
    endif()
    if(NOT T_WORKING_DIRECTORY)
        set(T_WORKING_DIRECTORY ${SPEEDUP_BIN_DIR})
    endif()
    add_test(NAME ${T_NAME} COMMAND ${T_NAME} WORKING_DIRECTORY ${T_WORKING_DIRECTORY})
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 120)
    endif()
    set_tests_properties(${T_NAME} PROPERTIES TIMEOUT ${T_TIMEOUT})
    if(T_LOCKS)
        set_tests_properties(${T_NAME} PROPERTIES RESOURCE_LOCK "${T_LOCKS}")
    endif()
    if(T_SLOW)
        speedup_test_traits(${T_NAME} SLOW)
    else()
        speedup_test_traits(${T_NAME})
    endif()
endfunction()

include(${CMAKE_CURRENT_LIST_DIR}/ntfs_fixture.cmake)  # and speedup_add_ntfs_bed

# speedup_platform_expectation(TEST LABEL): the label by which the test kit's
# runner skips the test where the platform cannot meet it, with a line saying
# so: needs_initialize on Windows 6 and later (the module refuses Initialize
# there), wine_only on Windows (the test checks what the Linux bed does).
function(speedup_platform_expectation name label)
    set_property(TEST ${name} APPEND PROPERTY LABELS ${label})
endfunction()
