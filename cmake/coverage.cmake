# The coverage build (cmake/coverage.sh passes -DCMAKE_PROJECT_INCLUDE=this
# file): gcov counters in the code measured, the module's code (speedup_impl,
# the DLL's entry) and the tools; every program that links it gets libgcov.
# Tests, stand-ins and fixtures are built as usual (one links without any
# runtime, which libgcov needs).
function(speedup_coverage_instrument)
    foreach(target speedup_impl speedup speedupctl)
        if(TARGET ${target})
            # Atomic counters: the module's threads run the same code at once.
            target_compile_options(${target} PRIVATE --coverage -fprofile-update=atomic)
            target_link_options(${target} PRIVATE --coverage)
        endif()
    endforeach()
    target_link_options(speedup_impl INTERFACE --coverage)
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL speedup_coverage_instrument)
