# Marks the audio ports of the LV2 bundle's sidechain input as lv2:isSideChain, which the
# framework's LV2 wrapper does not write: it gives each bus's ports a port group of their
# own (and an optional bus's lv2:connectionOptional), and hosts that route a key (Ardour,
# for one) look for the sidechain mark. Run after the framework has written the bundle's description:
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

if(marked_count EQUAL port_count)
    message(STATUS "${TTL}: ${port_count} sidechain ports already marked")
    return()
endif()

if(NOT marked_count EQUAL 0)
    message(FATAL_ERROR "${TTL}: ${port_count} ports in ${group}, ${marked_count} marked: not touched")
endif()

string(REGEX REPLACE "${port_pattern}" "\\1\n\t\tlv2:portProperty lv2:isSideChain ;" ttl "${ttl}")
file(WRITE "${TTL}" "${ttl}")
message(STATUS "${TTL}: marked ${port_count} ports of ${group} as lv2:isSideChain")
