# Installation: the header, the shared library with its SONAME links, the
# command-line tool, a pkg-config file and a CMake package (tbhex::tbhex).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# The installed tool finds the library beside it, under the same prefix.
# Where a run path changes at installation, CMake edits it in place and
# leaves the build tree's with a trailing colon (an empty entry, which the
# loader takes as the current directory). The tool is therefore linked with
# its installed run path already, and the build tree gets a link at that
# place to the library, so that build/bin/tbhex runs from the tree as it
# will from the prefix. CMAKE_SKIP_INSTALL_RPATH (for a distribution's
# packages, whose library is on the loader's path) leaves the tool without one.
file(RELATIVE_PATH _tbhex_bin_to_lib
  ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
set_target_properties(tbhex_cli PROPERTIES
  INSTALL_RPATH "$ORIGIN/${_tbhex_bin_to_lib}"
  BUILD_WITH_INSTALL_RPATH ON)
get_target_property(_tbhex_bin_dir tbhex_cli RUNTIME_OUTPUT_DIRECTORY)
cmake_path(ABSOLUTE_PATH _tbhex_bin_to_lib BASE_DIRECTORY ${_tbhex_bin_dir} NORMALIZE
  OUTPUT_VARIABLE _tbhex_tree_lib_dir)
if(NOT _tbhex_tree_lib_dir STREQUAL CMAKE_BINARY_DIR)
  file(MAKE_DIRECTORY ${_tbhex_tree_lib_dir})
  file(RELATIVE_PATH _tbhex_tree_link ${_tbhex_tree_lib_dir} ${CMAKE_BINARY_DIR}/libtbhex.so.${PROJECT_VERSION_MAJOR})
  file(CREATE_LINK ${_tbhex_tree_link} ${_tbhex_tree_lib_dir}/libtbhex.so.${PROJECT_VERSION_MAJOR} SYMBOLIC)
endif()

install(TARGETS tbhex EXPORT tbhexTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/tbhex.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(TARGETS tbhex_cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

set(TBHEX_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/tbhex)
install(EXPORT tbhexTargets NAMESPACE tbhex:: DESTINATION ${TBHEX_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/tbhexConfig.cmake.in
  ${PROJECT_BINARY_DIR}/tbhexConfig.cmake
  INSTALL_DESTINATION ${TBHEX_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/tbhexConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/tbhexConfig.cmake ${PROJECT_BINARY_DIR}/tbhexConfigVersion.cmake
  DESTINATION ${TBHEX_CMAKE_DIR})

# pkg-config: @ONLY substitution; the prefix stays relocatable through ${pcfiledir}.
file(RELATIVE_PATH _tbhex_pc_to_prefix
  ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" _tbhex_pc_to_prefix "${_tbhex_pc_to_prefix}")
set(TBHEX_PC_PREFIX "\${pcfiledir}/${_tbhex_pc_to_prefix}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/tbhex.pc.in ${PROJECT_BINARY_DIR}/tbhex.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/tbhex.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The Python package (pure Python over ctypes) goes to LIBDIR/pythonX.Y/site-packages,
# where it finds the library three folders up; X.Y is that of the interpreter
# the README names (Debian's), or of the one CMake finds when that is absent.
set(TBHEX_INSTALL_PYTHON /usr/bin/python3 CACHE FILEPATH "Interpreter whose version names the Python package's folder")
if(NOT EXISTS ${TBHEX_INSTALL_PYTHON})
  find_package(Python3 QUIET COMPONENTS Interpreter)
  set(TBHEX_INSTALL_PYTHON ${Python3_EXECUTABLE})
endif()
execute_process(COMMAND ${TBHEX_INSTALL_PYTHON} -c "import sys; print('%d.%d' % sys.version_info[:2])"
  OUTPUT_VARIABLE _tbhex_py_version OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE _tbhex_py_rc)
if(NOT _tbhex_py_rc EQUAL 0)
  set(_tbhex_py_version 3)
endif()
set(TBHEX_PYTHON_SITEDIR ${CMAKE_INSTALL_LIBDIR}/python${_tbhex_py_version}/site-packages
  CACHE STRING "Where cmake --install puts the Python package, under the prefix")
install(DIRECTORY ${PROJECT_SOURCE_DIR}/bindings/python/tbhex DESTINATION ${TBHEX_PYTHON_SITEDIR}
  FILES_MATCHING PATTERN "*.py" PATTERN "py.typed"
  PATTERN "__pycache__" EXCLUDE)

# The manual pages of the tool and of the C API, and the tool's bash completion.
install(FILES ${PROJECT_SOURCE_DIR}/tools/man/tbhex.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/tools/man/tbhex.3 DESTINATION ${CMAKE_INSTALL_MANDIR}/man3)
install(FILES ${PROJECT_SOURCE_DIR}/tools/completion/tbhex.bash
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME tbhex)
