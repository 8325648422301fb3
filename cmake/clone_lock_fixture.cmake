# One run per build folder (testbed/clone_lock.sh) as a CTest fixture: its
# set-up takes the build folder's lock for the ctest that runs it, or passes
# under the ./run around it that holds it; while another ./run or ctest of the
# build holds it, the set-up fails naming it and no test that needs the
# fixture `clone` runs. The clean-up lets the lock go. Needs
# SPEEDUP_CLONE_LOCK_SCRIPT; tests/clone_lock/probe/ includes it in a project
# of its own.
add_test(NAME clone_lock_setup COMMAND bash ${SPEEDUP_CLONE_LOCK_SCRIPT} ${CMAKE_BINARY_DIR} setup)
add_test(NAME clone_lock_cleanup COMMAND bash ${SPEEDUP_CLONE_LOCK_SCRIPT} ${CMAKE_BINARY_DIR} cleanup)
set_tests_properties(clone_lock_setup PROPERTIES FIXTURES_SETUP clone LABELS quick TIMEOUT 30)
set_tests_properties(clone_lock_cleanup PROPERTIES FIXTURES_CLEANUP clone LABELS quick)
