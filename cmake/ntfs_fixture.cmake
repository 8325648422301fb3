# The NTFS volume as a CTest fixture too (testbed/ntfs_volume.sh, as ./run
# mounts it): the set-up mounts it for this ctest run, or joins the mount of a
# ./run that holds it, and links it into the prefix; the clean-up leaves, and
# the last user unmounts, after the Wine server has stopped. Without root or
# FUSE the set-up says why and passes, the ntfs tests skip, and the run's
# closing lines count them (CTEST_CUSTOM_POST_TEST). Needs the fixture
# wine_prefix, SPEEDUP_WINEPREFIX and SPEEDUP_BIN_DIR; tests/ntfs_fixture/
# includes it in a project of its own.
set(SPEEDUP_NTFS_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/../testbed/ntfs_volume.sh)
add_test(NAME ntfs_volume_setup COMMAND bash ${SPEEDUP_NTFS_SCRIPT} ${CMAKE_BINARY_DIR} ${SPEEDUP_WINEPREFIX} attach)
add_test(NAME ntfs_volume_cleanup COMMAND bash ${SPEEDUP_NTFS_SCRIPT} ${CMAKE_BINARY_DIR} ${SPEEDUP_WINEPREFIX} detach)
set_tests_properties(ntfs_volume_setup PROPERTIES FIXTURES_SETUP ntfs_volume FIXTURES_REQUIRED wine_prefix
                     LABELS quick TIMEOUT 300)
set_tests_properties(ntfs_volume_cleanup PROPERTIES FIXTURES_CLEANUP ntfs_volume DEPENDS wine_prefix_cleanup
                     LABELS quick)
if(TEST clone_lock_setup)  # the build's lock (cmake/testing.cmake); the probe project has none
    set_property(TEST ntfs_volume_cleanup APPEND PROPERTY FIXTURES_REQUIRED clone)
endif()
file(WRITE ${CMAKE_BINARY_DIR}/CTestCustom.cmake
     "set(CTEST_CUSTOM_POST_TEST \"bash '${SPEEDUP_NTFS_SCRIPT}' '${CMAKE_BINARY_DIR}' '${SPEEDUP_WINEPREFIX}' report\")\n")

# speedup_add_ntfs_bed(NAME name [COMMAND command args...])
# The test once more, as name_ntfs with the label "ntfs", with its files on the
# NTFS volume of the fixture above: doctest programs make their folders under
# SPEEDUP_NTFS_ROOT, scripts take their own argument. It keeps the test's
# time-out, locks, labels and fixtures; without the volume it is skipped (exit
# code 77, kSkipped in test_support.h).
set(SPEEDUP_NTFS_ROOT "C:\\ntfs-tests")
function(speedup_add_ntfs_bed)
    cmake_parse_arguments(B "" "NAME" "COMMAND" ${ARGN})
    if(NOT B_COMMAND)
        set(B_COMMAND ${B_NAME})
    endif()
    # The fixture's script runs the bed and counts a skip for the closing lines;
    # a doctest program runs under Wine as ctest would run it.
    list(GET B_COMMAND 0 program)
    if(TARGET ${program})
        list(REMOVE_AT B_COMMAND 0)
        list(PREPEND B_COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:${program}>)
    endif()
    add_test(NAME ${B_NAME}_ntfs
             COMMAND bash ${SPEEDUP_NTFS_SCRIPT} ${CMAKE_BINARY_DIR} ${SPEEDUP_WINEPREFIX} bed ${B_COMMAND}
             WORKING_DIRECTORY ${SPEEDUP_BIN_DIR})
    foreach(property TIMEOUT RESOURCE_LOCK LABELS FIXTURES_REQUIRED)
        get_test_property(${B_NAME} ${property} value)
        if(value)
            set_tests_properties(${B_NAME}_ntfs PROPERTIES ${property} "${value}")
        endif()
    endforeach()
    set_property(TEST ${B_NAME}_ntfs APPEND PROPERTY LABELS ntfs)
    set_property(TEST ${B_NAME}_ntfs APPEND PROPERTY FIXTURES_REQUIRED ntfs_volume)
    set_tests_properties(${B_NAME}_ntfs PROPERTIES SKIP_RETURN_CODE 77
                         ENVIRONMENT "SPEEDUP_NTFS_ROOT=${SPEEDUP_NTFS_ROOT}")
endfunction()
