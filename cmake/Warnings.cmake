# Warnings for the project's own code: the framework's recommended warning flags on every
# target of ours, and, with VEXALT_WARNINGS_AS_ERRORS, those warnings as errors in our own
# source files only.
#
# The framework compiles its module sources (juce_core.cpp, the format wrappers, ...) inside
# the targets that use them, with the options of those targets, so -Werror cannot go on a
# target without reaching the framework's code. Instead vexalt_warnings_as_errors() walks
# every target defined in this project, after all of them exist, and puts the flag on each
# source file of ours: a file under the project's source folder that is neither generated
# into the build folder nor part of a JUCE tree kept inside the checkout. A framework file
# compiled by the same target keeps plain warnings.
#
# On by default with GCC, the compiler the project is built and tested with here; other
# compilers bring other warnings that nobody has seen yet, so there it is a choice
# (-DVEXALT_WARNINGS_AS_ERRORS=ON).

string(COMPARE EQUAL "${CMAKE_CXX_COMPILER_ID}" "GNU" vexalt_werror_default)

option(VEXALT_WARNINGS_AS_ERRORS "Treat warnings in the project's own sources as errors" ${vexalt_werror_default})

# Gives a target the framework's recommended warning flags (also a target that does not
# otherwise use the framework, such as the plain DSP library: the flags are only options).
function(vexalt_use_recommended_warnings)
    foreach(target IN LISTS ARGN)
        target_link_libraries(${target} PRIVATE juce::juce_recommended_warning_flags)
    endforeach()
endfunction()

# All build-system targets of a directory and the directories below it.
function(vexalt_collect_targets directory out_var)
    get_property(targets DIRECTORY "${directory}" PROPERTY BUILDSYSTEM_TARGETS)
    get_property(subdirectories DIRECTORY "${directory}" PROPERTY SUBDIRECTORIES)

    foreach(subdirectory IN LISTS subdirectories)
        vexalt_collect_targets("${subdirectory}" sub_targets)
        list(APPEND targets ${sub_targets})
    endforeach()

    set(${out_var} ${targets} PARENT_SCOPE)
endfunction()

# True when the file is one of the project's own sources.
function(vexalt_is_own_source path out_var)
    set(own FALSE)
    cmake_path(IS_PREFIX PROJECT_SOURCE_DIR "${path}" NORMALIZE in_project)

    if(in_project)
        set(own TRUE)

        foreach(excluded IN ITEMS "${PROJECT_BINARY_DIR}" "${VEXALT_JUCE_ROOT}")
            if(excluded)
                cmake_path(IS_PREFIX excluded "${path}" NORMALIZE inside)

                if(inside)
                    set(own FALSE)
                endif()
            endif()
        endforeach()
    endif()

    set(${out_var} ${own} PARENT_SCOPE)
endfunction()

# Call once, at the end of the top-level CMakeLists.txt.
function(vexalt_warnings_as_errors)
    if(NOT VEXALT_WARNINGS_AS_ERRORS)
        return()
    endif()

    if(MSVC)
        set(flag /WX)
    else()
        set(flag -Werror)
    endif()

    vexalt_collect_targets("${PROJECT_SOURCE_DIR}" targets)

    foreach(target IN LISTS targets)
        get_target_property(type ${target} TYPE)

        if(type STREQUAL "INTERFACE_LIBRARY" OR type STREQUAL "UTILITY")
            continue()
        endif()

        get_target_property(target_dir ${target} SOURCE_DIR)
        get_target_property(sources ${target} SOURCES)

        foreach(source IN LISTS sources)
            # Object files of other targets and generator expressions name no file of their own.
            if(source MATCHES "^\\$<" OR source MATCHES "\\.(o|obj)$")
                continue()
            endif()

            cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY "${target_dir}" NORMALIZE OUTPUT_VARIABLE path)
            vexalt_is_own_source("${path}" own)

            if(NOT own OR NOT path MATCHES "\\.(c|cc|cpp|cxx|mm)$")
                continue()
            endif()

            get_property(options SOURCE "${path}" TARGET_DIRECTORY ${target} PROPERTY COMPILE_OPTIONS)

            if(NOT flag IN_LIST options)
                set_property(SOURCE "${path}" TARGET_DIRECTORY ${target} APPEND PROPERTY COMPILE_OPTIONS ${flag})
            endif()
        endforeach()
    endforeach()
endfunction()
