# Finds CLI11, the command-line parser of the tools and the test hosts (header-only): Debian's
# libcli11-dev (2.1.2), else the same release fetched by its tag (a plain `cmake -B build` on
# macOS or Windows). vexalt_cli is what the tools link: CLI11 and tools/cli/CommandLine.h.
set(VEXALT_CLI11_TAG "v2.1.2" CACHE STRING "CLI11 release fetched when none is installed")

find_package(CLI11 2.1 CONFIG QUIET)

if(CLI11_FOUND)
    message(STATUS "Vexalt: CLI11 from installed package ${CLI11_DIR}")
else()
    include(FetchContent)
    FetchContent_Declare(CLI11
        GIT_REPOSITORY https://github.com/CLIUtils/CLI11.git
        GIT_TAG "${VEXALT_CLI11_TAG}"
        GIT_SHALLOW TRUE)
    FetchContent_MakeAvailable(CLI11)
    message(STATUS "Vexalt: CLI11 fetched, tag ${VEXALT_CLI11_TAG}")
endif()

add_library(vexalt_cli INTERFACE)
target_include_directories(vexalt_cli INTERFACE "${CMAKE_CURRENT_LIST_DIR}/../tools/cli")
target_link_libraries(vexalt_cli INTERFACE CLI11::CLI11)
