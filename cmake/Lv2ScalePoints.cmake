# Puts the scale points of the LV2 bundle's whole-number parameters (the choices) at the
# values they stand for. JUCE 7's LV2 wrapper writes a choice's points at 0, 1/(n-1), ...,
# 1 while it writes the parameter's range in its own units (0 to 4 for "quality") and takes
# an incoming value in those units: a host that offers the points as a menu (Ardour does)
# then sets 1 for the last choice, which the plug-in reads as the second. JUCE 9 writes the
# points in the parameter's units already; there the script changes nothing. Run after the
# framework has written the bundle's description:
#   cmake -DTTL=<bundle>/dsp.ttl -P Lv2ScalePoints.cmake
# A parameter whose range is a run of whole numbers with one point per number gets its
# i-th point at minimum + i. Fails on scale points it cannot place, rather than leave a
# menu that plays the wrong choice.
if(NOT TTL)
    message(FATAL_ERROR "usage: cmake -DTTL=<dsp.ttl> -P Lv2ScalePoints.cmake")
endif()

file(READ "${TTL}" ttl)

# The description as a list of statements (one per parameter, port list and so on): its
# semicolons and brackets, which CMake's lists treat specially, are hidden first.
string(REPLACE ";" "@SEMICOLON@" ttl "${ttl}")
string(REPLACE "[" "@OPEN@" ttl "${ttl}")
string(REPLACE "]" "@CLOSE@" ttl "${ttl}")
string(REPLACE "\n\n" ";" statements "${ttl}")

set(fixed "")
set(changed 0)

foreach(statement IN LISTS statements)
    if(statement MATCHES "lv2:scalePoint")
        if(NOT statement MATCHES "lv2:minimum[ \t]+(-?[0-9]+)(\\.0*)?[ \t\r\n]")
            message(FATAL_ERROR "${TTL}: scale points on a parameter without a whole-number minimum:\n${statement}")
        endif()
        set(minimum "${CMAKE_MATCH_1}")
        if(NOT statement MATCHES "lv2:maximum[ \t]+(-?[0-9]+)(\\.0*)?[ \t\r\n]")
            message(FATAL_ERROR "${TTL}: scale points on a parameter without a whole-number maximum:\n${statement}")
        endif()
        set(maximum "${CMAKE_MATCH_1}")

        string(REGEX MATCHALL "rdf:value[ \t]+[^ \t\r\n@]+" values "${statement}")
        list(LENGTH values count)
        math(EXPR expected "${maximum} - ${minimum} + 1")
        if(NOT count EQUAL expected)
            message(FATAL_ERROR "${TTL}: ${count} scale points for the ${expected} whole numbers from ${minimum} to ${maximum}:\n${statement}")
        endif()

        # Each point in turn, by a marker, since the values may repeat.
        string(REGEX REPLACE "rdf:value[ \t]+[^ \t\r\n@]+" "rdf:value @VALUE@" marked "${statement}")
        set(value ${minimum})
        while(marked MATCHES "@VALUE@")
            string(FIND "${marked}" "@VALUE@" at)
            string(SUBSTRING "${marked}" 0 ${at} before)
            math(EXPR rest "${at} + 7")
            string(SUBSTRING "${marked}" ${rest} -1 after)
            set(marked "${before}${value}${after}")
            math(EXPR value "${value} + 1")
        endwhile()

        if(NOT marked STREQUAL statement)
            set(changed 1)
        endif()
        set(statement "${marked}")
    endif()
    list(APPEND fixed "${statement}")
endforeach()

if(NOT changed)
    message(STATUS "${TTL}: every scale point already at its value")
    return()
endif()

string(REPLACE ";" "\n\n" ttl "${fixed}")
string(REPLACE "@SEMICOLON@" ";" ttl "${ttl}")
string(REPLACE "@OPEN@" "[" ttl "${ttl}")
string(REPLACE "@CLOSE@" "]" ttl "${ttl}")
file(WRITE "${TTL}" "${ttl}")
message(STATUS "${TTL}: scale points put at the values they stand for")
