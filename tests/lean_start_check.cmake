# The skimlet binary starts without Qt SQL and the HTML parser: only the runs
# that need them load the module beside it, and without the module those runs
# stop before fetching anything, naming the file.
execute_process(COMMAND ${READELF} -d ${SKIMLET} OUTPUT_VARIABLE dynamic RESULT_VARIABLE result)
if(NOT result EQUAL 0 OR NOT dynamic MATCHES "NEEDED[^\n]*libQt6Core")
    message(FATAL_ERROR "cannot read the libraries ${SKIMLET} needs:\n${dynamic}")
endif()
foreach(library libQt6Sql libgumbo)
    if(dynamic MATCHES "NEEDED[^\n]*${library}")
        message(FATAL_ERROR "${SKIMLET} needs ${library}:\n${dynamic}")
    endif()
endforeach()

# A copy alone in a directory, with no module beside it nor installed.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/bin)
file(COPY ${SKIMLET} DESTINATION ${WORK}/bin)
get_filename_component(name ${SKIMLET} NAME)
foreach(case "--history;${WORK}/runs.db" "--text" "--number" "--when;value>1")
    list(GET case 0 option)
    execute_process(COMMAND ${WORK}/bin/${name} ${case} --item http://127.0.0.1:9/ x x y
        RESULT_VARIABLE result ERROR_VARIABLE error OUTPUT_VARIABLE output)
    if(NOT result EQUAL 2 OR NOT output STREQUAL ""
            OR NOT error MATCHES "^skimlet: ${option}: [^\n]*skimlet-extras\\.so")
        message(FATAL_ERROR "${case} without the module: ${result}\n${output}${error}")
    endif()
endforeach()
if(EXISTS ${WORK}/runs.db)
    message(FATAL_ERROR "--history without the module created its database")
endif()
