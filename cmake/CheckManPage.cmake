# Checks that a man page documents every option and parameter a program's --help lists.
#   cmake -DRENDER=<vexalt-render> -DMAN_PAGE=<page.1> -P CheckManPage.cmake
# Options are the words starting with - at the start of the help's option lines;
# parameters are the first word of each line under "parameters:". roff writes a
# hyphen in an option as \-, so the page's text is read with those escapes undone.

execute_process(COMMAND "${RENDER}" --help OUTPUT_VARIABLE help RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "${RENDER} --help failed (${status})")
endif()

file(READ "${MAN_PAGE}" page)
string(REPLACE "\\-" "-" page "${page}")

string(REPLACE "\n" ";" lines "${help}")
set(section "")
set(names)
foreach(line IN LISTS lines)
    if(line MATCHES "^([a-z]+):$")
        set(section "${CMAKE_MATCH_1}")
    elseif(section STREQUAL "options" AND line MATCHES "^  (-[^ ,]+)(, (-[^ ,]+))?")
        list(APPEND names "${CMAKE_MATCH_1}" ${CMAKE_MATCH_3})
    elseif(section STREQUAL "parameters" AND line MATCHES "^  ([a-z]+) ")
        list(APPEND names "${CMAKE_MATCH_1}")
    endif()
endforeach()

list(LENGTH names count)
if(count LESS 2)
    message(FATAL_ERROR "found no options or parameters in the --help text:\n${help}")
endif()

set(missing)
foreach(name IN LISTS names)
    string(REGEX REPLACE "([][.+*?^$()|\\\\])" "\\\\\\1" pattern "${name}")
    if(NOT page MATCHES "(^|[^-a-z])${pattern}([^-a-z]|$)")
        list(APPEND missing "${name}")
    endif()
endforeach()

if(missing)
    message(FATAL_ERROR "${MAN_PAGE} does not document: ${missing}")
endif()
message(STATUS "${MAN_PAGE} documents all ${count} options and parameters: ${names}")
