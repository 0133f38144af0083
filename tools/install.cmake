# The suite installed like any other tool (cmake --install, or the .deb that cpack makes):
#   bin/glbench                      the runner's command (./run in a checkout)
#   libexec/glbench/                 triangles, cube, screens and build-info.json
#   share/glbench/python/glbench/    the runner's package, installation.json beside it
#   share/glbench/run.schema.json    the JSON Schema of run.json
#   share/man/man1/glbench.1         the command's --help as a man page
#   share/doc/glbench/README.md
include(GNUInstallDirs)

set(GLBENCH_PROGRAMS_DIR ${CMAKE_INSTALL_LIBEXECDIR}/glbench)
set(GLBENCH_PYTHON_DIR ${CMAKE_INSTALL_DATADIR}/glbench/python)
set(GLBENCH_SCHEMA_DIR ${CMAKE_INSTALL_DATADIR}/glbench)

# from -> to as a path relative to from, for the installed files to find each other under
# whatever prefix they land (an absolute install folder stays absolute).
function(glbench_relative out from to)
  if(IS_ABSOLUTE "${to}")
    set(${out} "${to}" PARENT_SCOPE)
  else()
    file(RELATIVE_PATH relative "/prefix/${from}" "/prefix/${to}")
    set(${out} "${relative}" PARENT_SCOPE)
  endif()
endfunction()
glbench_relative(GLBENCH_PROGRAMS_FROM_PYTHON ${GLBENCH_PYTHON_DIR} ${GLBENCH_PROGRAMS_DIR})
glbench_relative(GLBENCH_SCHEMA_FROM_PYTHON ${GLBENCH_PYTHON_DIR}
                 ${GLBENCH_SCHEMA_DIR}/run.schema.json)
glbench_relative(GLBENCH_PYTHON_FROM_BIN ${CMAKE_INSTALL_BINDIR} ${GLBENCH_PYTHON_DIR})
configure_file(${PROJECT_SOURCE_DIR}/tools/installation.json.in
               ${CMAKE_BINARY_DIR}/installation.json @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/tools/glbench.in ${CMAKE_BINARY_DIR}/glbench-command @ONLY)

install(TARGETS triangles cube screens RUNTIME DESTINATION ${GLBENCH_PROGRAMS_DIR})
install(FILES ${CMAKE_BINARY_DIR}/build-info.json DESTINATION ${GLBENCH_PROGRAMS_DIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/glbench DESTINATION ${GLBENCH_PYTHON_DIR}
        FILES_MATCHING PATTERN "*.py" PATTERN "__pycache__" EXCLUDE)
install(FILES ${CMAKE_BINARY_DIR}/installation.json DESTINATION ${GLBENCH_PYTHON_DIR})
install(FILES ${PROJECT_SOURCE_DIR}/schema/run.schema.json DESTINATION ${GLBENCH_SCHEMA_DIR})
install(PROGRAMS ${CMAKE_BINARY_DIR}/glbench-command DESTINATION ${CMAKE_INSTALL_BINDIR}
        RENAME glbench)
install(FILES ${PROJECT_SOURCE_DIR}/README.md
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/glbench)

# The man page is the runner's own --help, so it needs the runner's Python packages.
execute_process(COMMAND /usr/bin/python3 -c "import numpy, scipy, matplotlib, jsonschema"
                RESULT_VARIABLE GLBENCH_PYTHON_MISSING OUTPUT_QUIET ERROR_QUIET)
if(GLBENCH_PYTHON_MISSING EQUAL 0)
  file(GLOB_RECURSE GLBENCH_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/glbench/*.py)
  add_custom_command(
    OUTPUT ${CMAKE_BINARY_DIR}/glbench.1
    COMMAND ${CMAKE_COMMAND} -E env PYTHONPATH=${PROJECT_SOURCE_DIR}
            /usr/bin/python3 ${PROJECT_SOURCE_DIR}/tools/make-manpage ${PROJECT_VERSION}
            ${CMAKE_BINARY_DIR}/glbench.1
    DEPENDS ${PROJECT_SOURCE_DIR}/tools/make-manpage ${GLBENCH_SOURCES})
  add_custom_target(manpage ALL DEPENDS ${CMAKE_BINARY_DIR}/glbench.1)
  install(FILES ${CMAKE_BINARY_DIR}/glbench.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
else()
  message(STATUS "No man page: the runner's Python packages are missing "
                 "(tools/install-deps runner)")
endif()

# cpack -G DEB: a package for Debian 12 that brings everything the programs and the runner
# use. The libraries come from dpkg-shlibdeps; the rest is what the runner imports and calls.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME glbench)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Vermora :: Veltrandion <support@example.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "fixed-function OpenGL benchmarks (triangles, cube, screens) and their runner")
set(CPACK_PACKAGE_DESCRIPTION
    "Three console programs that time how fast a machine's fixed-function OpenGL 1.x pipeline draws, and glbench, which runs them in repeated sessions, gives figures with confidence intervals, compares runs with significance and keeps a history.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libgl1-mesa-dri, xvfb, xdotool, x11-utils, mesa-utils, util-linux, python3 (>= 3.11), python3-numpy, python3-scipy, python3-matplotlib, python3-jsonschema, python3-pil")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "wine, python3-psycopg, python3-junit.xml")
include(CPack)
