# speedup_version_info(TARGET DESCRIPTION [PRODUCT NAME]): a VERSIONINFO
# resource in the target's file, with the project's version as file and
# product version, and the product's maker (whose name its registry key
# SOFTWARE\Velmora\AntiVirus carries) as company. A resource adds no import.
set(SPEEDUP_COMPANY_NAME Velmora)
set(SPEEDUP_LEGAL_COPYRIGHT "Copyright (C) Velmora")
function(speedup_version_info target description)
    cmake_parse_arguments(V "" "PRODUCT" "" ${ARGN})
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "SHARED_LIBRARY")
        set(SPEEDUP_FILE_TYPE VFT_DLL)
    else()
        set(SPEEDUP_FILE_TYPE VFT_APP)
    endif()
    set(SPEEDUP_PRODUCT_NAME Speedup)
    if(V_PRODUCT)
        set(SPEEDUP_PRODUCT_NAME "${V_PRODUCT}")
    endif()
    speedup_target_file_name(${target} SPEEDUP_FILE_NAME)
    get_filename_component(SPEEDUP_INTERNAL_NAME ${SPEEDUP_FILE_NAME} NAME_WLE)
    set(SPEEDUP_FILE_DESCRIPTION "${description}")
    set(rc ${CMAKE_BINARY_DIR}/version_info/${target}.rc)
    configure_file(${CMAKE_SOURCE_DIR}/cmake/version_info.rc.in ${rc} @ONLY)
    target_sources(${target} PRIVATE ${rc})
endfunction()

# The stand-ins say in their version information what they are, and report
# the same version with --version (standins/common/standin_options.h).
function(speedup_standin_version_info target module)
    speedup_version_info(${target} "Test stand-in of the product's ${module}, not the product's module"
                         PRODUCT "Speedup test stand-ins")
    target_compile_definitions(${target} PRIVATE SPEEDUP_STANDIN_VERSION="${PROJECT_VERSION}")
    target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/standins/common)
endfunction()
