# Checks that a man page says everything a program's --help says, so the page cannot fall
# behind the program:
#   cmake -DRENDER=<vexalt-render> -DMAN_PAGE=<page.1> -P CheckManPage.cmake
# Every sentence of the help's text (all but its usage lines), every option with its
# description, every parameter with its range and every program with its number must be in
# the page's text, ignoring letter case and how the lines break. The page's text is its roff
# source with the formatting undone: macros such as .B, .BR or .BI give their words (the
# alternating ones joined without spaces), other macros break words apart, and escapes such
# as \- and \fB become what they print. The page may say more than the help.

execute_process(COMMAND "${RENDER}" --help OUTPUT_VARIABLE help RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "${RENDER} --help failed (${status})")
endif()

# CMake lists are strings split at semicolons: the text's own semicolons stand in for a while
# as a word of their own.
set(semicolon "<semicolon>")

function(normalise text out)
    string(TOLOWER "${text}" text)
    string(REGEX REPLACE "[ \t\r\n]+" " " text "${text}")
    string(STRIP "${text}" text)
    set(${out} "${text}" PARENT_SCOPE)
endfunction()

# The page as plain text.
file(READ "${MAN_PAGE}" page)
string(REPLACE ";" "${semicolon}" page "${page}")
string(REPLACE "\\-" "-" page "${page}")
string(REPLACE "\\(aq" "'" page "${page}")
string(REPLACE "\\&" "" page "${page}")
string(REPLACE "\\ " " " page "${page}")
string(REGEX REPLACE "\\\\f[BIRP]" "" page "${page}")
string(REPLACE "\\e" "\\" page "${page}")
string(REPLACE "\n" ";" pageLines "${page}")
set(pageText "")
foreach(line IN LISTS pageLines)
    if(line MATCHES "^\\.\\\\\"")
        continue()  # a comment
    elseif(line MATCHES "^\\.(B|I|SM|SB|SH|SS) (.*)$")
        string(REPLACE "\"" "" words "${CMAKE_MATCH_2}")
        string(APPEND pageText " ${words}")
    elseif(line MATCHES "^\\.(BR|BI|IR|RI|IB|RB) (.*)$")
        string(REGEX MATCHALL "\"[^\"]*\"|[^ ]+" arguments "${CMAKE_MATCH_2}")
        string(APPEND pageText " ")
        foreach(argument IN LISTS arguments)
            string(REPLACE "\"" "" argument "${argument}")
            string(APPEND pageText "${argument}")
        endforeach()
    elseif(line MATCHES "^\\.")
        string(APPEND pageText " ")
    else()
        string(APPEND pageText " ${line}")
    endif()
endforeach()
normalise("${pageText}" pageText)

# What the help says, item by item.
string(REPLACE ";" "${semicolon}" help "${help}")
string(REPLACE "\n" ";" helpLines "${help}")
set(items)
set(section "")
set(paragraph "")
set(option "")
set(sections 0)

macro(end_paragraph)
    if(NOT paragraph STREQUAL "" AND NOT paragraph MATCHES "^ *usage:")
        # Sentences end at a full stop before a space.
        string(REGEX REPLACE "\\. " ".\n" sentences "${paragraph} ")
        string(REPLACE "\n" ";" sentences "${sentences}")
        foreach(sentence IN LISTS sentences)
            string(REGEX REPLACE "\\.$" "" sentence "${sentence}")
            normalise("${sentence}" sentence)
            if(NOT sentence STREQUAL "")
                list(APPEND items "${sentence}")
            endif()
        endforeach()
    endif()
    set(paragraph "")
endmacro()

macro(end_option)
    if(NOT option STREQUAL "")
        normalise("${option}" option)
        list(APPEND items "${option}")
    endif()
    set(option "")
endmacro()

foreach(line IN LISTS helpLines)
    if(line MATCHES "^([a-z]+):$")
        set(heading "${CMAKE_MATCH_1}")
        end_paragraph()
        end_option()
        set(section "${heading}")
        math(EXPR sections "${sections} + 1")
    elseif(line STREQUAL "")
        end_paragraph()
        end_option()
        set(section "")
    elseif(section STREQUAL "options")
        if(line MATCHES "^  -")
            end_option()
        endif()
        string(APPEND option " ${line}")
    elseif(section STREQUAL "")
        string(APPEND paragraph " ${line}")
    else()
        # A parameter with its range and unit, a program with its number: a row of its own.
        normalise("${line}" row)
        list(APPEND items "${row}")
    endif()
endforeach()
end_paragraph()
end_option()

list(LENGTH items count)
if(sections LESS 3 OR count LESS 20)
    message(FATAL_ERROR "found too little in the --help text (${count} items, ${sections} sections):\n${help}")
endif()

set(missing "")
foreach(item IN LISTS items)
    string(FIND "${pageText}" "${item}" at)
    if(at EQUAL -1)
        string(REPLACE "${semicolon}" ";" item "${item}")
        string(APPEND missing "\n  ${item}")
    endif()
endforeach()

if(NOT missing STREQUAL "")
    message(FATAL_ERROR "${MAN_PAGE} does not say what --help says (letter case and line breaks aside):${missing}")
endif()
message(STATUS "${MAN_PAGE} says all ${count} sentences, options, parameters and programs of --help")
