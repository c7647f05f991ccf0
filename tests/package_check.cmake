# Builds the Debian package as make deb does and checks what it holds and
# what it depends on.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
execute_process(COMMAND ${CPACK} -G DEB --config ${BUILD}/CPackConfig.cmake -B ${WORK}
    RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "cpack -G DEB failed")
endif()
file(GLOB package ${WORK}/*.deb)
list(LENGTH package count)
if(NOT count EQUAL 1)
    message(FATAL_ERROR "expected one .deb in ${WORK}, found: ${package}")
endif()
execute_process(COMMAND dpkg -c ${package} OUTPUT_VARIABLE listing RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "dpkg -c ${package} failed")
endif()
foreach(file
        ./usr/bin/skimlet
        ./usr/bin/skimlet-chart
        ./usr/bin/skimlet-history
        ./usr/lib/skimlet/skimlet-extras.so
        ./usr/share/man/man1/skimlet.1
        ./usr/include/skimlet/skimlet/skimlet.h
        ./usr/include/skimlet/inet/wininet.h
        ./usr/include/skimlet/framework/classes.h
        ./usr/lib/libskimlet.a
        ./usr/lib/cmake/Skimlet/SkimletConfig.cmake
        ./usr/lib/cmake/Skimlet/SkimletTargets.cmake
        ./usr/lib/pkgconfig/skimlet.pc)
    string(FIND "${listing}" " ${file}\n" found)
    if(found EQUAL -1)
        message(FATAL_ERROR "${file} is not in the package:\n${listing}")
    endif()
endforeach()
execute_process(COMMAND dpkg-deb --field ${package} Depends OUTPUT_VARIABLE depends)
foreach(dependency libqt6core6 libcurl4 libgumbo1 libqt6sql6-sqlite libqt6charts6)
    string(FIND "${depends}" "${dependency}" found)
    if(found EQUAL -1)
        message(FATAL_ERROR "the package does not depend on ${dependency}: ${depends}")
    endif()
endforeach()
