# Installs the build into a fresh prefix, builds a host against it with
# find_package(Skimlet), and builds it again with the flags pkg-config gives.
file(REMOVE_RECURSE ${WORK})
foreach(step
        "${CMAKE_COMMAND};--install;${BUILD};--prefix;${WORK}/prefix"
        "${CMAKE_COMMAND};-S;${SOURCE}/examples/host;-B;${WORK}/host;-G;Ninja;-DCMAKE_PREFIX_PATH=${WORK}/prefix"
        "${CMAKE_COMMAND};--build;${WORK}/host")
    execute_process(COMMAND ${step} RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "failed: ${step}")
    endif()
endforeach()

file(GLOB_RECURSE pcFiles ${WORK}/prefix/*/skimlet.pc)
if(NOT pcFiles)
    message(FATAL_ERROR "no skimlet.pc installed under ${WORK}/prefix")
endif()
get_filename_component(pcDir "${pcFiles}" DIRECTORY)
set(ENV{PKG_CONFIG_PATH} "${pcDir}")
execute_process(COMMAND pkg-config --cflags --libs skimlet
    OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "pkg-config --cflags --libs skimlet failed")
endif()
# The paths point into the prefix the files were installed to.
file(REAL_PATH ${WORK}/prefix prefix)
if(NOT flags MATCHES "-I[^ ]*/include/skimlet" OR NOT flags MATCHES "-lskimlet ")
    message(FATAL_ERROR "pkg-config gave: ${flags}")
endif()
string(REGEX MATCH "-I([^ ]*/include/skimlet)" _ "${flags}")
file(REAL_PATH "${CMAKE_MATCH_1}" includeDir)
if(NOT includeDir STREQUAL "${prefix}/include/skimlet")
    message(FATAL_ERROR "pkg-config names ${includeDir}, not ${prefix}/include/skimlet")
endif()
separate_arguments(flagList UNIX_COMMAND "${flags}")
execute_process(COMMAND ${CXX} -std=c++20 ${SOURCE}/examples/host/main.cpp ${flagList}
        -o ${WORK}/host-pkgconfig
    RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "failed to build the host with: ${flags}")
endif()

# The installed command finds its module and skimlet-history: a run with
# --history and --text on a page that cannot be fetched (1) is stored, and
# skimlet history prints it (0); without them both would end with 2.
set(skimlet ${WORK}/prefix/bin/skimlet)
foreach(step "${skimlet};--version" "${skimlet};suggest;--help")
    execute_process(COMMAND ${step} RESULT_VARIABLE result OUTPUT_VARIABLE output
        ERROR_VARIABLE error)
    if(NOT result EQUAL 0 OR NOT output MATCHES "^(skimlet [0-9]|Usage: skimlet suggest)")
        message(FATAL_ERROR "${step}: ${result}\n${output}${error}")
    endif()
endforeach()
foreach(step
        "${skimlet};--history;${WORK}/runs.db;--text;--item;http://127.0.0.1:9/;x;x;y"
        "${skimlet};history;${WORK}/runs.db")
    execute_process(COMMAND ${step} RESULT_VARIABLE result OUTPUT_VARIABLE output
        ERROR_VARIABLE error)
    if(NOT result MATCHES "^[01]$" OR NOT EXISTS ${WORK}/runs.db)
        message(FATAL_ERROR "${step}: ${result}\n${output}${error}")
    endif()
endforeach()
if(NOT output MATCHES "\t0\terror")
    message(FATAL_ERROR "skimlet history printed: ${output}")
endif()
