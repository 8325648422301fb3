# speedup_target_file_name(TARGET VAR): the file name the target builds
# (OUTPUT_NAME or the target's name, with SUFFIX or the platform's suffix),
# known at configure time.
function(speedup_target_file_name target var)
    get_target_property(name ${target} OUTPUT_NAME)
    get_target_property(suffix ${target} SUFFIX)
    get_target_property(type ${target} TYPE)
    if(NOT name)
        set(name ${target})
    endif()
    if(NOT suffix)
        if(type STREQUAL "SHARED_LIBRARY")
            set(suffix ${CMAKE_SHARED_LIBRARY_SUFFIX})
        else()
            set(suffix ${CMAKE_EXECUTABLE_SUFFIX})
        endif()
    endif()
    set(${var} ${name}${suffix} PARENT_SCOPE)
endfunction()
