# Marks the audio ports of the LV2 bundle's sidechain input as lv2:isSideChain, which the
# framework's LV2 wrapper does not write: it gives each bus's ports a port group of their
# own (and an optional bus's lv2:connectionOptional), and hosts that route a key (Ardour,
# for one) look for the sidechain mark. It also names them after their bus ("Sidechain L"
# and "Sidechain R"; the framework numbers every input "Audio In N", so hosts listed the
# key as "Audio In 3" and "Audio In 4"). Run after the framework has written the bundle's
# description:
#   cmake -DTTL=<bundle>/dsp.ttl -DGROUP_NAME=Sidechain -P MarkLv2SideChain.cmake
# Running it again changes nothing. Fails when the description is not laid out as
# expected, rather than leave a bundle without the mark.
if(NOT TTL OR NOT GROUP_NAME)
    message(FATAL_ERROR "usage: cmake -DTTL=<dsp.ttl> -DGROUP_NAME=<bus name> -P MarkLv2SideChain.cmake")
endif()

file(READ "${TTL}" ttl)

# The port group's subject, found by the bus name it is written with:
#   plug:input_group_2 <a pg:InputGroup ;> lv2:name "Sidechain" ;
string(REGEX MATCH "(plug:[A-Za-z0-9_]+)[ \t\r\n]+a[ \t]+pg:InputGroup[ \t]*;[ \t\r\n]+lv2:name[ \t]+\"${GROUP_NAME}\""
       group_match "${ttl}")
if(NOT group_match)
    message(FATAL_ERROR "${TTL}: no input port group named \"${GROUP_NAME}\"")
endif()
set(group "${CMAKE_MATCH_1}")

# Each of the group's ports has the line "pg:group <group> ;"; the mark goes after it.
set(port_pattern "(pg:group[ \t]+${group}[ \t]*;)")
# Counted through a marker, since the matches hold semicolons, CMake's list separator.
function(count_matches pattern text out_var)
    string(REGEX REPLACE "${pattern}" "@MATCH@" marked "${text}")
    string(REGEX MATCHALL "@MATCH@" matches "${marked}")
    list(LENGTH matches n)
    set(${out_var} ${n} PARENT_SCOPE)
endfunction()

count_matches("${port_pattern}" "${ttl}" port_count)
count_matches("lv2:isSideChain" "${ttl}" marked_count)

if(port_count EQUAL 0)
    message(FATAL_ERROR "${TTL}: the group ${group} has no ports")
endif()

# The names: each port's lv2:name comes just before its pg:group line. A stereo key's
# ports come left, then right.
set(name_pattern "lv2:name[ \t]+\"[^\"]*\"[ \t]*;([ \t\r\n]+pg:group[ \t]+${group}[ \t]*;)")
count_matches("${name_pattern}" "${ttl}" named_count)
if(NOT named_count EQUAL port_count)
    message(FATAL_ERROR "${TTL}: ${port_count} ports in ${group}, ${named_count} with a name before the group")
endif()
if(port_count EQUAL 2)
    set(port_names "${GROUP_NAME} L" "${GROUP_NAME} R")
elseif(port_count EQUAL 1)
    set(port_names "${GROUP_NAME}")
else()
    set(port_names "")
    foreach(n RANGE 1 ${port_count})
        list(APPEND port_names "${GROUP_NAME} ${n}")
    endforeach()
endif()
string(REGEX REPLACE "${name_pattern}" "lv2:name \"@PORT_NAME@\" ;\\1" ttl "${ttl}")
foreach(port_name IN LISTS port_names)
    string(FIND "${ttl}" "@PORT_NAME@" at)
    string(LENGTH "@PORT_NAME@" marker_length)
    string(SUBSTRING "${ttl}" 0 ${at} before)
    math(EXPR after_start "${at} + ${marker_length}")
    string(SUBSTRING "${ttl}" ${after_start} -1 after)
    set(ttl "${before}${port_name}${after}")
endforeach()

if(marked_count EQUAL port_count)
    file(WRITE "${TTL}" "${ttl}")
    message(STATUS "${TTL}: ${port_count} sidechain ports already marked")
    return()
endif()

if(NOT marked_count EQUAL 0)
    message(FATAL_ERROR "${TTL}: ${port_count} ports in ${group}, ${marked_count} marked: not touched")
endif()

string(REGEX REPLACE "${port_pattern}" "\\1\n\t\tlv2:portProperty lv2:isSideChain ;" ttl "${ttl}")
file(WRITE "${TTL}" "${ttl}")
message(STATUS "${TTL}: marked ${port_count} ports of ${group} as lv2:isSideChain")
