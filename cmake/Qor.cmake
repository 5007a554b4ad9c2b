# Build helpers shared by every module of the tree.

set(QOR_CMAKE_DIR ${CMAKE_CURRENT_LIST_DIR})
set(QOR_BIN_DIR ${CMAKE_BINARY_DIR}/bin)
set(QOR_PLUGIN_DIR ${QOR_BIN_DIR}/PlugIns)
set(QOR_COMPONENT_DIR ${QOR_BIN_DIR}/components)
set(QOR_DRIVER_DIR ${QOR_BIN_DIR}/drivers)
set(QOR_TEST_BIN_DIR ${CMAKE_BINARY_DIR}/tests-bin)
set(QOR_TEST_OUTPUT_DIR ${CMAKE_BINARY_DIR}/test-output)
file(MAKE_DIRECTORY ${QOR_TEST_OUTPUT_DIR})
# Every test's timeout is a bound against a hang, never a budget: no test gets less. A test's time
# grows with the load of the cores it shares (each paced step of a simulated clock gives up the
# processor), so a limit near its quiet time fails a healthy test on a busy machine: on two cores
# beside a parallel build, tests of 20-100 s took 160-270 s. tests/build (build_test_selection)
# refuses a test with less.
set(QOR_TEST_HANG_BOUND 900)
# The offscreen platform on a screen as large as the smallest work area operators have (1024 x 768
# less a 40-pixel task bar), for the test programs whose windows keep to their screen:
#   qor_add_test(... ENVIRONMENT "${QOR_SMALL_SCREEN}")
set(QOR_SMALL_SCREEN_FILE ${CMAKE_BINARY_DIR}/screen-1024x728.json)
file(WRITE ${QOR_SMALL_SCREEN_FILE}
     "{\"screens\": [{\"name\": \"Screen\", \"x\": 0, \"y\": 0, \"width\": 1024, \"height\": 728, "
     "\"logicalDpi\": 96, \"logicalBaseDpi\": 96, \"dpr\": 1}]}\n")
set(QOR_SMALL_SCREEN "QT_QPA_PLATFORM=offscreen:configfile=${QOR_SMALL_SCREEN_FILE}")

set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${QOR_BIN_DIR})
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${QOR_BIN_DIR})
set(CMAKE_ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib)

# Shared libraries of the tree find each other through $ORIGIN-relative paths, so the
# program folder runs wherever it is copied.
set(CMAKE_BUILD_RPATH_USE_ORIGIN ON)
set(CMAKE_SKIP_BUILD_RPATH OFF)
set(CMAKE_BUILD_WITH_INSTALL_RPATH ON)

# Adds every immediate or nested folder below <root> that carries a CMakeLists.txt, but
# not the folders below such a folder (a module adds its own sub-folders).
function(qor_add_module_dirs root)
  set(base ${CMAKE_SOURCE_DIR}/${root})
  if(NOT EXISTS ${base})
    return()
  endif()
  # QOR_SKIP_DIRS: folders (relative to the source root) left out of this build tree.
  foreach(skip ${QOR_SKIP_DIRS})
    if(root STREQUAL skip OR root MATCHES "^${skip}/")
      return()
    endif()
  endforeach()
  if(EXISTS ${base}/CMakeLists.txt)
    get_property(done GLOBAL PROPERTY QOR_ADDED_DIRS)
    if(NOT "${base}" IN_LIST done)
      set_property(GLOBAL APPEND PROPERTY QOR_ADDED_DIRS ${base})
      add_subdirectory(${base} ${CMAKE_BINARY_DIR}/${root})
    endif()
    return()
  endif()
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_SOURCE_DIR} ${base}/*)
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY ${CMAKE_SOURCE_DIR}/${child})
      qor_add_module_dirs(${child})
    endif()
  endforeach()
endfunction()

function(_qor_rpath target)
  file(RELATIVE_PATH to_bin ${ARGV1} ${QOR_BIN_DIR})
  if(to_bin STREQUAL "")
    set(to_bin ".")
  endif()
  set_target_properties(${target} PROPERTIES
    BUILD_RPATH "$ORIGIN;$ORIGIN/${to_bin};$ORIGIN/${to_bin}/lib"
    INSTALL_RPATH "$ORIGIN;$ORIGIN/${to_bin};$ORIGIN/${to_bin}/lib")
endfunction()

# A shared library of the tree that others link (platform layers, the kernel, the COM
# runtime). It sits in bin/lib. HIDDEN: compiled with hidden visibility; only what its headers
# mark with the library's export macro (QOR_COM_API, ...) is exported.
function(qor_add_library name)
  cmake_parse_arguments(A "HIDDEN" "" "SOURCES;LIBS;PUBLIC_LIBS;INCLUDES" ${ARGN})
  add_library(${name} SHARED ${A_SOURCES})
  set_target_properties(${name} PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${QOR_BIN_DIR}/lib)
  if(A_HIDDEN)
    set_target_properties(${name} PROPERTIES
      C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  endif()
  _qor_rpath(${name} ${QOR_BIN_DIR}/lib)
  if(A_INCLUDES)
    target_include_directories(${name} PUBLIC ${A_INCLUDES})
  endif()
  target_link_libraries(${name} PUBLIC ${A_PUBLIC_LIBS} PRIVATE ${A_LIBS})
endfunction()

# Modules, components and drivers are loaded by name and export only their entry points:
# everything is compiled with hidden visibility, and the version script keeps the dynamic
# symbol table to the names the loaders look up (code from static libraries and inline
# functions of other libraries' headers included). A new entry point goes into
# cmake/module_exports.map and into the list of tests/build/check_module_exports.cmake.
set(QOR_MODULE_EXPORTS_MAP ${QOR_CMAKE_DIR}/module_exports.map)
function(qor_export_entry_points_only target)
  set_target_properties(${target} PROPERTIES
    C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_link_options(${target} PRIVATE "LINKER:--version-script=${QOR_MODULE_EXPORTS_MAP}"
                      "LINKER:--exclude-libs,ALL")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${QOR_MODULE_EXPORTS_MAP})
  # Every module carries its version as an ELF note (read by qor::os::ReadModuleVersionRecord).
  configure_file(${QOR_CMAKE_DIR}/version_note.c.in ${CMAKE_BINARY_DIR}/qor_version_note.c @ONLY)
  target_sources(${target} PRIVATE ${CMAKE_BINARY_DIR}/qor_version_note.c)
endfunction()

# A plug-in module: Qor<Name>.so, no lib prefix, in bin/PlugIns/<Folder>/.
function(qor_add_plugin name)
  cmake_parse_arguments(A "" "FOLDER;OUTPUT_NAME" "SOURCES;LIBS;RESOURCES" ${ARGN})
  if(NOT A_FOLDER)
    set(A_FOLDER Basic)
  endif()
  add_library(${name} MODULE ${A_SOURCES})
  set_property(GLOBAL APPEND PROPERTY QOR_MODULE_TARGETS ${name})
  set(out ${QOR_PLUGIN_DIR}/${A_FOLDER})
  set_target_properties(${name} PROPERTIES PREFIX "" LIBRARY_OUTPUT_DIRECTORY ${out})
  if(A_OUTPUT_NAME)
    set_target_properties(${name} PROPERTIES OUTPUT_NAME ${A_OUTPUT_NAME})
  endif()
  _qor_rpath(${name} ${out})
  qor_export_entry_points_only(${name})
  target_link_libraries(${name} PRIVATE ${A_LIBS})
endfunction()

# An in-process COM server in bin/components/.
function(qor_add_component name)
  cmake_parse_arguments(A "" "OUTPUT_NAME" "SOURCES;LIBS" ${ARGN})
  add_library(${name} MODULE ${A_SOURCES})
  set_property(GLOBAL APPEND PROPERTY QOR_MODULE_TARGETS ${name})
  set_target_properties(${name} PROPERTIES PREFIX "" LIBRARY_OUTPUT_DIRECTORY ${QOR_COMPONENT_DIR})
  if(A_OUTPUT_NAME)
    set_target_properties(${name} PROPERTIES OUTPUT_NAME ${A_OUTPUT_NAME})
  endif()
  _qor_rpath(${name} ${QOR_COMPONENT_DIR})
  qor_export_entry_points_only(${name})
  target_link_libraries(${name} PRIVATE ${A_LIBS})
endfunction()

# An instrument driver in bin/drivers/.
function(qor_add_driver name)
  cmake_parse_arguments(A "" "OUTPUT_NAME" "SOURCES;LIBS" ${ARGN})
  add_library(${name} MODULE ${A_SOURCES})
  set_target_properties(${name} PROPERTIES PREFIX "" LIBRARY_OUTPUT_DIRECTORY ${QOR_DRIVER_DIR})
  if(A_OUTPUT_NAME)
    set_target_properties(${name} PROPERTIES OUTPUT_NAME ${A_OUTPUT_NAME})
  endif()
  _qor_rpath(${name} ${QOR_DRIVER_DIR})
  qor_export_entry_points_only(${name})
  target_link_libraries(${name} PRIVATE ${A_LIBS})
endfunction()

# Whether <target> links, directly or through the tree's libraries (their link interfaces too),
# one of the targets <providers> names (aliases by any of their names).
function(_qor_links_any target providers out)
  set(seen)
  set(todo ${target})
  while(todo)
    list(POP_FRONT todo t)
    if(t IN_LIST seen OR NOT TARGET ${t})
      continue()
    endif()
    list(APPEND seen ${t})
    if(NOT t STREQUAL target AND t IN_LIST providers)
      set(${out} ON PARENT_SCOPE)
      return()
    endif()
    get_target_property(imported ${t} IMPORTED)
    if(imported)
      continue()
    endif()
    get_target_property(type ${t} TYPE)
    set(libs)
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(libs ${t} LINK_LIBRARIES)
    endif()
    get_target_property(ilibs ${t} INTERFACE_LINK_LIBRARIES)
    foreach(l IN LISTS libs ilibs)
      if(l MATCHES "^\\$<LINK_ONLY:([^>]+)>$")
        set(l ${CMAKE_MATCH_1})
      endif()
      # By name first: an imported target (Qt's) is not seen outside the folder that found it.
      if(l IN_LIST providers)
        set(${out} ON PARENT_SCOPE)
        return()
      endif()
      if(TARGET ${l})
        list(APPEND todo ${l})
      endif()
    endforeach()
  endwhile()
  set(${out} OFF PARENT_SCOPE)
endfunction()

# A program in bin/.
function(qor_add_program name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${QOR_BIN_DIR})
  _qor_rpath(${name} ${QOR_BIN_DIR})
  target_link_libraries(${name} PRIVATE ${A_LIBS})
endfunction()

# Precompiles <headers> (file names of cmake/pch/ or cmake/build_tree/) for the C++ sources of
# <target>. The generated header includes them by name through the include path, so that it
# reads the same in every clone and the compiler cache serves one clone what another compiled.
function(qor_precompile target)
  target_include_directories(${target} PRIVATE ${QOR_CMAKE_DIR}/pch ${QOR_CMAKE_DIR}/build_tree)
  foreach(header ${ARGN})
    target_precompile_headers(${target} PRIVATE "$<$<COMPILE_LANGUAGE:CXX>:<${header}$<ANGLE-R>>")
  endforeach()
endfunction()

# Compile flags of every test program and test support library (<level>: the optimisation of
# what it compiles); the hosts of the shared precompiled headers get the same.
function(_qor_test_flags target level)
  # The code under test keeps its own flags. A test program is mostly assertion macros: at -O0
  # clang compiles it in about 60 % of the time -O1 takes, and it runs as fast where it matters
  # (the work is in the libraries it tests). Their support libraries (fixtures, harnesses) are
  # compiled at -O0 too: at -O1 they took a third more and a header pair of their own.
  # Without debug information: the line tables are for the program folder's crash records
  # (QOR_SPLIT_SYMBOLS), and took up to a quarter of a test source's compile.
  if(CMAKE_BUILD_TYPE STREQUAL "RelWithDebInfo" OR CMAKE_BUILD_TYPE STREQUAL "Release")
    target_compile_options(${target} PRIVATE ${level} -g0)
  endif()
  # With the shared precompiled headers: one code model for all (Qt asks for -fPIC), so that
  # one header fits every test; a header that does not fit is reported, not parsed again.
  if(QOR_TEST_PCH)
    target_compile_options(${target} PRIVATE -fPIC -Winvalid-pch)
  endif()
endfunction()

# Makes <target> reuse a shared precompiled header of the test programs (<level> as above: a
# header and its users must agree on it). Qt stays out of it: its keyword macros (slots, emit)
# would reach every header a test includes.
function(_qor_test_use_pch target level)
  if(NOT QOR_TEST_PCH)
    return()
  endif()
  set(host qor_test_pch)
  if(CMAKE_BUILD_TYPE STREQUAL "RelWithDebInfo" OR CMAKE_BUILD_TYPE STREQUAL "Release")
    string(REPLACE "-" "_" suffix "${level}")
    string(APPEND host ${suffix})
  endif()
  _qor_test_pch_host(${host} test_pch.h ${level})
  target_precompile_headers(${target} REUSE_FROM ${host})
endfunction()

# The header is parsed once in <host> and reused by the test programs.
function(_qor_test_pch_host host header level)
  if(TARGET ${host})
    return()
  endif()
  add_executable(${host} EXCLUDE_FROM_ALL ${QOR_CMAKE_DIR}/pch/pch_host.cpp)
  set_target_properties(${host} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/pch-bin)
  target_link_libraries(${host} PRIVATE GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  _qor_test_flags(${host} ${level})
  qor_precompile(${host} ${header})
endfunction()

# Whether the compiles of <target> see one of <providers> (its usage requirements: include folders,
# definitions): a library it links, or one that such a library passes on in its link interface.
function(_qor_compiles_with target providers out)
  get_target_property(todo ${target} LINK_LIBRARIES)
  set(seen)
  while(todo)
    list(POP_FRONT todo l)
    if(l IN_LIST seen OR l MATCHES "^\\$<LINK_ONLY:")
      continue()
    endif()
    list(APPEND seen ${l})
    if(l IN_LIST providers)
      set(${out} ON PARENT_SCOPE)
      return()
    endif()
    if(TARGET ${l})
      get_target_property(imported ${l} IMPORTED)
      if(NOT imported)
        get_target_property(ilibs ${l} INTERFACE_LINK_LIBRARIES)
        if(ilibs)
          list(APPEND todo ${ilibs})
        endif()
      endif()
    endif()
  endwhile()
  set(${out} OFF PARENT_SCOPE)
endfunction()

# QOR_TEST_PCH: a test program or test support library whose compiles see Qt's widgets reuses a
# precompiled header that holds Qt too (cmake/pch/test_qt_pch.h), so that each test of a dialog
# or a window does not parse Qt's headers again. Decided once all folders are read (a folder may
# link more libraries after qor_add_test).
function(qor_test_qt_pch)
  find_package(Qt6 QUIET COMPONENTS Widgets)
  if(NOT TARGET Qt6::Widgets)
    return()
  endif()
  _qor_targets_below(${CMAKE_SOURCE_DIR} targets)
  foreach(t ${targets})
    get_target_property(host ${t} PRECOMPILE_HEADERS_REUSE_FROM)
    if(NOT host OR NOT host MATCHES "^qor_test_pch(_O[0-9])?$")
      continue()
    endif()
    _qor_compiles_with(${t} "Qt6::Widgets;Qt::Widgets" widgets)
    if(NOT widgets)
      continue()
    endif()
    set(level -O0)
    if(host MATCHES "_(O[0-9])$")
      set(level -${CMAKE_MATCH_1})
    endif()
    if(NOT TARGET ${host}_qt)
      _qor_test_pch_host(${host}_qt test_qt_pch.h ${level})
      target_link_libraries(${host}_qt PRIVATE Qt6::Widgets)
    endif()
    set_target_properties(${t} PROPERTIES PRECOMPILE_HEADERS_REUSE_FROM ${host}_qt)
    add_dependencies(${t} ${host}_qt)
  endforeach()
endfunction()

# Compilation in units (QOR_UNITY): the C++ sources of a target are compiled together,
# QOR_UNITY_BATCH at a time (0: all of a target in one unit), through generated units that include
# them by paths relative to the unit (no unit names the clone's folder, so the compiler cache
# serves any clone). Each source had parsed its module's headers again and emitted again, and
# optimised again, the inline functions and templates all of them use: with the shared precompiled
# headers that was most of the build's time. A source with properties of its own (options,
# definitions, no precompiled header), a generated source and one that Qt's moc reads is compiled
# alone. The sources of one unit share one scope: what a source keeps to itself (anonymous
# namespaces, static functions, file-scope using-directives, macros) must not meet what another
# source of its target keeps under the same name; a clash fails the compile, and a name that would
# only overload another's is renamed too (docs/building.md, "Compiled in units").
# QOR_TEST_MERGE: the test programs of a folder that have one test source each and the same
# settings (libraries, definitions, options, include folders, other sources) are linked into one
# program, "<common prefix>_merged", compiled in units as any other. ctest still runs each source
# as the test of its name, with its labels, environment and fixtures: the program's main function
# (cmake/test_main/test_main.cpp) runs the cases defined in the source that --qor_test_source
# names. Each source's program of its own is still a target, built only when asked for
# (`ninja <test name>`). Stays alone: a source with a main function, a global test environment or
# the program's COM module (each would reach, or clash with, the other sources of the program),
# and a test whose target has QOR_TEST_OWN_PROGRAM set (a preset that builds it by name).
option(QOR_UNITY "Compile the sources of each target together, in units" ON)
set(QOR_UNITY_BATCH 0 CACHE STRING "Sources compiled together in one unit (0: all of a target)")
option(QOR_TEST_MERGE "Test sources of a folder with the same settings share one program" ON)

# The main function of the merged test programs (and of the programs that could join one).
function(qor_add_test_main)
  if(NOT QOR_BUILD_TESTS OR TARGET qor_test_main)
    return()
  endif()
  add_library(qor_test_main OBJECT ${QOR_CMAKE_DIR}/test_main/test_main.cpp
              ${QOR_CMAKE_DIR}/test_main/test_selection.cpp)
  target_link_libraries(qor_test_main PUBLIC GTest::gtest)
  target_include_directories(qor_test_main PUBLIC ${QOR_CMAKE_DIR}/test_main)
  _qor_test_flags(qor_test_main -O0)
  _qor_test_use_pch(qor_test_main -O0)
  # In every test program, whatever its main function: a run without the tests' environment, or
  # one that runs no case, fails (test_guard.cpp).
  add_library(qor_test_guard OBJECT ${QOR_CMAKE_DIR}/test_main/test_guard.cpp)
  target_link_libraries(qor_test_guard PUBLIC GTest::gtest)
  _qor_test_flags(qor_test_guard -O0)
  _qor_test_use_pch(qor_test_guard -O0)
endfunction()

# Source properties that keep a source out of a unit (and a test program out of a merged one).
set(_QOR_UNIT_SOURCE_PROPERTIES
  COMPILE_DEFINITIONS COMPILE_OPTIONS COMPILE_FLAGS INCLUDE_DIRECTORIES OBJECT_DEPENDS
  SKIP_PRECOMPILE_HEADERS SKIP_AUTOMOC SKIP_UNITY_BUILD_INCLUSION HEADER_FILE_ONLY GENERATED)

# <out>: ON when source <src> (absolute) of <target> may be compiled in a unit with others.
function(_qor_unit_source target src out)
  set(${out} OFF PARENT_SCOPE)
  if(NOT src MATCHES "\\.(cpp|cc|cxx)$" OR NOT EXISTS ${src})
    return()
  endif()
  cmake_path(IS_PREFIX CMAKE_SOURCE_DIR "${src}" NORMALIZE inside)
  cmake_path(IS_PREFIX CMAKE_BINARY_DIR "${src}" NORMALIZE built)
  if(NOT inside OR built)
    return()
  endif()
  foreach(p ${_QOR_UNIT_SOURCE_PROPERTIES})
    get_property(v SOURCE ${src} TARGET_DIRECTORY ${target} PROPERTY ${p})
    if(v)
      return()
    endif()
  endforeach()
  # moc reads the source itself (its classes, or the .moc file it includes).
  file(STRINGS ${src} moc REGEX "Q_OBJECT|Q_GADGET|Q_NAMESPACE|\\.moc\"")
  if(moc)
    return()
  endif()
  # A static library's COM classes count on the COM module of the binary that links them: their
  # source stays a member of its own, pulled only into the binaries that use those classes.
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "STATIC_LIBRARY")
    file(STRINGS ${src} com_classes REGEX "CreateComInstance<|MakeClassEntry|CComObject<|CComAggObject<")
    if(com_classes)
      return()
    endif()
  endif()
  set(${out} ON PARENT_SCOPE)
endfunction()

# <out>: the one test source of a test program that may share a program, or "".
function(_qor_test_merge_source out name no_main)
  set(${out} "" PARENT_SCOPE)
  if(NOT QOR_TEST_MERGE OR no_main)
    return()
  endif()
  set(files)
  foreach(src ${ARGN})
    if(NOT src MATCHES "^\\$<")
      cmake_path(ABSOLUTE_PATH src BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} NORMALIZE)
      list(APPEND files ${src})
    endif()
  endforeach()
  list(LENGTH files count)
  if(NOT count EQUAL 1)
    return()
  endif()
  _qor_unit_source(${name} ${files} able)
  if(NOT able)
    return()
  endif()
  # What a source sets up for the whole program (its main function, a global test environment, the
  # program's COM module) would reach the other sources' cases, or clash with theirs.
  file(STRINGS ${files} whole_program
       REGEX "AddGlobalTestEnvironment|QOR_COM_MODULE|^[ \t]*int[ \t]+main[ \t]*\\(")
  if(whole_program)
    return()
  endif()
  set(${out} ${files} PARENT_SCOPE)
endfunction()

# Records a test program or test support library of the current folder, to be finished (merged,
# compiled in units) once the folder is read: the folder may set more on it after this call.
function(_qor_test_target_added name)
  set_property(DIRECTORY APPEND PROPERTY QOR_TEST_TARGETS ${name})
  set_property(GLOBAL APPEND PROPERTY QOR_ALL_TEST_TARGETS ${name})
  get_property(deferred DIRECTORY PROPERTY QOR_TEST_FINISH_DEFERRED)
  if(NOT deferred)
    set_property(DIRECTORY PROPERTY QOR_TEST_FINISH_DEFERRED ON)
    cmake_language(DEFER CALL _qor_finish_tests)
  endif()
endfunction()

function(_qor_test_merge_candidate name source)
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${source})
  set_target_properties(${name} PROPERTIES QOR_TEST_PROGRAM ${QOR_TEST_BIN_DIR}/${name}
                        QOR_TEST_SOURCE ${source} QOR_TEST_SOURCE_REL ${rel})
  set_property(DIRECTORY APPEND PROPERTY QOR_TEST_MERGE_CANDIDATES ${name})
endfunction()

# <out>: the command line that runs the cases of test program <target> (its own program, or the
# merged program with its source named); for add_test(... COMMAND ${out} <arguments>).
function(qor_test_command out target)
  get_target_property(rel ${target} QOR_TEST_SOURCE_REL)
  if(rel)
    set(${out} "$<TARGET_PROPERTY:${target},QOR_TEST_PROGRAM>" "--qor_test_source=${rel}" PARENT_SCOPE)
  else()
    set(${out} ${target} PARENT_SCOPE)
  endif()
endfunction()

# The settings two test programs must share to share a program (the targets they depend on are
# joined).
set(_QOR_TEST_MERGE_PROPERTIES
  COMPILE_DEFINITIONS COMPILE_OPTIONS COMPILE_FEATURES COMPILE_FLAGS INCLUDE_DIRECTORIES
  LINK_LIBRARIES LINK_OPTIONS LINK_FLAGS LINK_DIRECTORIES LINK_DEPENDS LINKER_LANGUAGE
  PRECOMPILE_HEADERS PRECOMPILE_HEADERS_REUSE_FROM
  AUTOMOC AUTOUIC AUTORCC AUTOMOC_MOC_OPTIONS AUTOUIC_OPTIONS AUTORCC_OPTIONS
  CXX_STANDARD CXX_STANDARD_REQUIRED CXX_EXTENSIONS CXX_VISIBILITY_PRESET VISIBILITY_INLINES_HIDDEN
  POSITION_INDEPENDENT_CODE ENABLE_EXPORTS INTERPROCEDURAL_OPTIMIZATION
  BUILD_RPATH INSTALL_RPATH RUNTIME_OUTPUT_DIRECTORY UNITY_BUILD EXCLUDE_FROM_ALL)

# <out>: the sources of <target> other than <source>, absolute where they are files.
function(_qor_other_sources target source out)
  get_target_property(sources ${target} SOURCES)
  get_target_property(dir ${target} SOURCE_DIR)
  set(others)
  foreach(src ${sources})
    set(path ${src})
    if(NOT src MATCHES "^\\$<")
      cmake_path(ABSOLUTE_PATH path BASE_DIRECTORY ${dir} NORMALIZE)
    endif()
    if(NOT path STREQUAL source)
      list(APPEND others ${path})
    endif()
  endforeach()
  set(${out} ${others} PARENT_SCOPE)
endfunction()

# <out>: what test program <name> must share with another to share a program with it ("" when it
# stays alone).
function(_qor_test_merge_key name out)
  set(${out} "" PARENT_SCOPE)
  get_target_property(own ${name} QOR_TEST_OWN_PROGRAM)
  if(own)
    return()
  endif()
  set(key)
  foreach(p ${_QOR_TEST_MERGE_PROPERTIES})
    get_target_property(v ${name} ${p})
    string(APPEND key "${p}=${v}\n")
  endforeach()
  get_target_property(source ${name} QOR_TEST_SOURCE)
  _qor_other_sources(${name} ${source} others)
  string(APPEND key "SOURCES=${others}\n")
  set(${out} "${key}" PARENT_SCOPE)
endfunction()

# <out>: the longest common start of <names>, up to an underscore.
function(_qor_common_prefix out)
  list(GET ARGN 0 prefix)
  foreach(n ${ARGN})
    while(prefix)
      string(LENGTH "${prefix}" len)
      string(LENGTH "${n}" n_len)
      if(NOT len GREATER n_len)
        string(SUBSTRING "${n}_" 0 ${len} start)
        string(SUBSTRING "${n}_" ${len} 1 next)
        if(start STREQUAL prefix AND next STREQUAL "_")
          break()
        endif()
      endif()
      string(FIND "${prefix}" "_" cut REVERSE)
      if(cut LESS 0)
        set(prefix "")
      else()
        string(SUBSTRING "${prefix}" 0 ${cut} prefix)
      endif()
    endwhile()
  endforeach()
  if(NOT prefix)
    set(prefix tests)
  endif()
  set(${out} ${prefix} PARENT_SCOPE)
endfunction()

# Makes the test programs of <members> (one test source each, the same settings) one program and
# points their tests at it; <out>: its name.
function(_qor_merge_programs out)
  set(members ${ARGN})
  _qor_common_prefix(prefix ${members})
  set(program ${prefix}_merged)
  set(n 2)
  while(TARGET ${program})
    set(program ${prefix}_merged_${n})
    math(EXPR n "${n} + 1")
  endwhile()
  list(GET members 0 first)
  set(sources)
  set(deps)
  foreach(name ${members})
    get_target_property(source ${name} QOR_TEST_SOURCE)
    list(APPEND sources ${source})
    get_target_property(more ${name} MANUALLY_ADDED_DEPENDENCIES)
    if(more)
      list(APPEND deps ${more})
    endif()
  endforeach()
  get_target_property(source ${first} QOR_TEST_SOURCE)
  _qor_other_sources(${first} ${source} others)
  add_executable(${program} ${sources} ${others})
  set_property(GLOBAL APPEND PROPERTY QOR_ALL_TEST_TARGETS ${program})
  foreach(p ${_QOR_TEST_MERGE_PROPERTIES})
    get_target_property(v ${first} ${p})
    if(NOT v STREQUAL "v-NOTFOUND")
      set_property(TARGET ${program} PROPERTY ${p} "${v}")
    endif()
  endforeach()
  if(deps)
    list(REMOVE_DUPLICATES deps)
    add_dependencies(${program} ${deps})
  endif()
  foreach(name ${members})
    set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL ON QOR_UNITS ON
                          QOR_TEST_PROGRAM ${QOR_TEST_BIN_DIR}/${program})
  endforeach()
  set(${out} ${program} PARENT_SCOPE)
endfunction()

# Compiles the sources of <target> that may share a unit in units of QOR_UNITY_BATCH (QOR_UNITY).
function(_qor_compile_in_units target)
  get_target_property(done ${target} QOR_UNITS)
  if(NOT QOR_UNITY OR done)
    return()
  endif()
  set_target_properties(${target} PROPERTIES QOR_UNITS ON)
  get_target_property(sources ${target} SOURCES)
  get_target_property(dir ${target} SOURCE_DIR)
  get_target_property(bin ${target} BINARY_DIR)
  set(joined)
  set(rest)
  foreach(src ${sources})
    set(path ${src})
    set(able OFF)
    if(NOT src MATCHES "^\\$<")
      cmake_path(ABSOLUTE_PATH path BASE_DIRECTORY ${dir} NORMALIZE)
      _qor_unit_source(${target} ${path} able)
    endif()
    if(able AND NOT path IN_LIST joined)
      list(APPEND joined ${path})
    else()
      list(APPEND rest ${src})
    endif()
  endforeach()
  list(LENGTH joined count)
  if(count LESS 2)
    return()
  endif()
  set(units)
  set(text)
  set(in_unit 0)
  foreach(path ${joined})
    file(RELATIVE_PATH rel ${bin} ${path})
    string(APPEND text "#include \"${rel}\"\n")
    math(EXPR in_unit "${in_unit} + 1")
    if(in_unit EQUAL QOR_UNITY_BATCH)
      _qor_write_unit(${target} ${bin} units "${text}")
      set(text)
      set(in_unit 0)
    endif()
  endforeach()
  if(text)
    _qor_write_unit(${target} ${bin} units "${text}")
  endif()
  set_property(TARGET ${target} PROPERTY SOURCES ${units} ${rest})
endfunction()

# Writes unit <n> of <target> into folder <bin> (only when its text changed) and appends it to
# <out_units>.
function(_qor_write_unit target bin out_units text)
  list(LENGTH ${out_units} n)
  set(file ${bin}/${target}_unit_${n}.cpp)
  set(text "// Sources of ${target}, compiled as one unit (cmake/Qor.cmake).\n${text}")
  set(old)
  if(EXISTS ${file})
    file(READ ${file} old)
  endif()
  if(NOT old STREQUAL text)
    file(WRITE ${file} "${text}")
  endif()
  set(${out_units} ${${out_units}} ${file} PARENT_SCOPE)
endfunction()

# QOR_UNITY: the targets of the tree other than the test targets (finished with their folders)
# compile their sources in units. Called once all folders are read and the precompiled headers
# are chosen (a target keeps the header it was given for its many sources).
function(qor_compile_in_units)
  if(NOT QOR_UNITY)
    return()
  endif()
  _qor_compiled_targets(targets)
  foreach(t ${targets})
    _qor_compile_in_units(${t})
  endforeach()
endfunction()

# Run at the end of a folder that added test programs or test support libraries: those programs
# that may share a program and agree on every setting get one, and every test target of the
# folder compiles its sources in units.
function(_qor_finish_tests)
  get_property(names DIRECTORY PROPERTY QOR_TEST_MERGE_CANDIDATES)
  get_property(targets DIRECTORY PROPERTY QOR_TEST_TARGETS)
  set(groups)
  foreach(name ${names})
    _qor_test_merge_key(${name} key)
    if(NOT key)
      continue()
    endif()
    string(SHA1 id "${key}")
    if(NOT id IN_LIST groups)
      list(APPEND groups ${id})
    endif()
    list(APPEND members_${id} ${name})
  endforeach()
  foreach(id ${groups})
    list(LENGTH members_${id} count)
    if(count GREATER 1)
      _qor_merge_programs(program ${members_${id}})
      list(REMOVE_ITEM targets ${members_${id}})
      list(APPEND targets ${program})
    endif()
  endforeach()
  foreach(t ${targets})
    _qor_compile_in_units(${t})
  endforeach()
endfunction()

# A GoogleTest program, run by ctest as one test labelled with the module's folder name
# (the folder that holds the tests/ folder), plus any extra LABELS.
#   qor_add_test(name SOURCES ... LIBS ... [LABELS gui ...] [DEPENDS targets...] [COMMA_LOCALE])
# COMMA_LOCALE runs the program a second time, as "<name>_de_DE", under a German locale (decimal
# comma) that the test "qor_comma_locale" builds with localedef into the build tree.
# A long test gets its measured seconds with qor_test_cost().
function(qor_add_test name)
  if(NOT QOR_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "NO_MAIN;COMMA_LOCALE" "LABEL;TIMEOUT" "SOURCES;LIBS;LABELS;DEPENDS;ENVIRONMENT" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${QOR_TEST_BIN_DIR})
  _qor_rpath(${name} ${QOR_TEST_BIN_DIR})
  # A program of one test source may share a program with the other test sources of its folder
  # (QOR_TEST_MERGE, below): its main function then runs the cases of the source ctest names.
  _qor_test_merge_source(merge_source ${name} "${A_NO_MAIN}" ${A_SOURCES})
  if(A_NO_MAIN)
    target_link_libraries(${name} PRIVATE GTest::gtest GTest::gmock qor_test_guard Threads::Threads ${A_LIBS})
  elseif(merge_source)
    target_link_libraries(${name} PRIVATE GTest::gtest GTest::gmock qor_test_main qor_test_guard Threads::Threads
                          ${A_LIBS})
  else()
    target_link_libraries(${name} PRIVATE GTest::gtest GTest::gmock GTest::gtest_main qor_test_guard
                          Threads::Threads ${A_LIBS})
  endif()
  if(A_DEPENDS)
    add_dependencies(${name} ${A_DEPENDS})
  endif()
  # A program with layout audits sets up the fixture the audit of every module's templates needs
  # (decided once the folder is read: the audit library may be linked after this call).
  cmake_language(EVAL CODE "cmake_language(DEFER CALL _qor_mark_layout_audit ${name})")
  _qor_test_flags(${name} -O0)
  _qor_test_use_pch(${name} -O0)
  if(A_LABEL)
    set(label ${A_LABEL})
  else()
    get_filename_component(dir ${CMAKE_CURRENT_SOURCE_DIR} NAME)
    if(dir STREQUAL "tests")
      get_filename_component(parent ${CMAKE_CURRENT_SOURCE_DIR} DIRECTORY)
      get_filename_component(dir ${parent} NAME)
    endif()
    set(label ${dir})
  endif()
  if(NOT A_TIMEOUT OR A_TIMEOUT LESS QOR_TEST_HANG_BOUND)
    set(A_TIMEOUT ${QOR_TEST_HANG_BOUND})
  endif()
  # A test's timeout is set for an optimised build; the sanitizers at -O0 run the same test
  # several times slower (the X-server program tests most), so they get three times as long.
  if(QOR_SANITIZE)
    math(EXPR A_TIMEOUT "${A_TIMEOUT} * 3")
  endif()
  _qor_test_target_added(${name})
  if(merge_source)
    _qor_test_merge_candidate(${name} ${merge_source})
  endif()
  qor_test_command(command ${name})
  add_test(NAME ${name} COMMAND ${command} --gtest_brief=1
           WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
  set_tests_properties(${name} PROPERTIES
    LABELS "${label};${A_LABELS}"
    TIMEOUT ${A_TIMEOUT}
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QOR_BIN=${QOR_BIN_DIR};QOR_TEST_OUTPUT=${QOR_TEST_OUTPUT_DIR};QOR_SOURCE=${CMAKE_SOURCE_DIR};QOR_BUILD_ROOT=${CMAKE_BINARY_DIR};${A_ENVIRONMENT}")
  if(A_COMMA_LOCALE)
    set(locales ${CMAKE_BINARY_DIR}/locales)
    get_property(made GLOBAL PROPERTY QOR_COMMA_LOCALE_TEST)
    if(NOT made)
      set_property(GLOBAL PROPERTY QOR_COMMA_LOCALE_TEST ON)
      add_test(NAME qor_comma_locale
               COMMAND sh -c "mkdir -p '${locales}' && localedef -i de_DE -f UTF-8 '${locales}/de_DE.UTF-8'")
      set_tests_properties(qor_comma_locale PROPERTIES FIXTURES_SETUP qor_comma_locale LABELS "locale")
    endif()
    add_test(NAME ${name}_de_DE COMMAND ${command} --gtest_brief=1 WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
    set_tests_properties(${name}_de_DE PROPERTIES
      LABELS "${label};${A_LABELS};locale"
      TIMEOUT ${A_TIMEOUT}
      FIXTURES_REQUIRED qor_comma_locale
      ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QOR_BIN=${QOR_BIN_DIR};QOR_TEST_OUTPUT=${QOR_TEST_OUTPUT_DIR};QOR_SOURCE=${CMAKE_SOURCE_DIR};QOR_BUILD_ROOT=${CMAKE_BINARY_DIR};LOCPATH=${locales};LC_ALL=de_DE.UTF-8;${A_ENVIRONMENT}")
  endif()
endfunction()

# The seconds a long test takes, as its ctest COST: ctest starts the costliest tests first, so that
# a long test does not start late and run alone at the end of a run (on two cores, or under the
# sanitizers). <seconds>: measured in the optimised build; SANITIZED <seconds>: under the
# sanitizers (their -O0 and checks slow some tests far more than others). A build tree that has
# run its tests orders them by its own measured times instead. Call it in the folder of the test.
#   qor_test_cost(<test> <seconds> [SANITIZED <seconds>])
function(qor_test_cost test seconds)
  cmake_parse_arguments(A "" "SANITIZED" "" ${ARGN})
  if(NOT QOR_BUILD_TESTS)
    return()
  endif()
  # A cost for a test that is not there (renamed, or not added in this folder) is a mistake, not
  # a cost that silently stops counting.
  if(NOT TEST ${test})
    message(SEND_ERROR "qor_test_cost: no test ${test} in ${CMAKE_CURRENT_SOURCE_DIR}")
    return()
  endif()
  if(QOR_SANITIZE AND A_SANITIZED)
    set(seconds ${A_SANITIZED})
  endif()
  set_tests_properties(${test} PROPERTIES COST ${seconds})
  if(TEST ${test}_de_DE)
    set_tests_properties(${test}_de_DE PROPERTIES COST ${seconds})
  endif()
endfunction()

# Marks test <name> as a set-up of the fixture "qor_layout_audits" when its program links the
# layout audit library, itself or through a test support library.
function(_qor_mark_layout_audit name)
  if(NOT TARGET ${name} OR name STREQUAL "layout_audit_templates")
    return()
  endif()
  _qor_links_any(${name} QorUiAudit audits)
  if(audits)
    # The lists of audited windows start empty in each run: a list left by a test program that no
    # longer exists never counts as an audit.
    get_property(made GLOBAL PROPERTY QOR_LAYOUT_LISTS_CLEARED)
    if(NOT made)
      set_property(GLOBAL PROPERTY QOR_LAYOUT_LISTS_CLEARED ON)
      add_test(NAME qor_layout_audit_lists
               COMMAND sh -c "rm -f '${QOR_TEST_OUTPUT_DIR}'/screens/*/windows-*.tsv")
      set_tests_properties(qor_layout_audit_lists PROPERTIES FIXTURES_SETUP qor_layout_audit_lists
                           LABELS "layout")
    endif()
    set_tests_properties(${name} PROPERTIES FIXTURES_SETUP qor_layout_audits
                         FIXTURES_REQUIRED qor_layout_audit_lists)
  endif()
endfunction()

# Sources several test programs share (fixtures, harnesses), compiled once into an object
# library that the test programs list in their LIBS. Its compile definitions and include folders
# (PUBLIC) reach the test programs too.
#   qor_add_test_support(name SOURCES ... LIBS ...)
function(qor_add_test_support name)
  if(NOT QOR_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} OBJECT ${A_SOURCES})
  _qor_test_target_added(${name})
  target_link_libraries(${name} PUBLIC GTest::gtest GTest::gmock Threads::Threads ${A_LIBS})
  _qor_test_flags(${name} -O0)
  _qor_test_use_pch(${name} -O0)
endfunction()

# Adds one test program per <name>_test.cpp file of the current folder, named
# <prefix>_<name>, each linking LIBS. SUPPORT sources are compiled once, into the object
# library <prefix>_test_support. Other qor_add_test() arguments pass through.
function(qor_add_tests_from_folder prefix)
  cmake_parse_arguments(A "NO_MAIN" "LABEL;TIMEOUT" "LIBS;SUPPORT;LABELS;DEPENDS;ENVIRONMENT" ${ARGN})
  set(pass)
  foreach(key NO_MAIN LABEL TIMEOUT DEPENDS ENVIRONMENT)
    if(A_${key} AND key STREQUAL "NO_MAIN")
      list(APPEND pass NO_MAIN)
    elseif(A_${key} AND NOT key STREQUAL "NO_MAIN")
      list(APPEND pass ${key} ${A_${key}})
    endif()
  endforeach()
  file(GLOB files CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  set(support)
  if(A_SUPPORT AND QOR_BUILD_TESTS)
    set(support ${prefix}_test_support)
    qor_add_test_support(${support} SOURCES ${A_SUPPORT} LIBS ${A_LIBS})
  endif()
  foreach(f ${files})
    get_filename_component(stem ${f} NAME_WE)
    string(REGEX REPLACE "_test$" "" stem ${stem})
    qor_add_test(${prefix}_${stem} SOURCES ${f} LIBS ${support} ${A_LIBS} LABELS ${A_LABELS} ${pass} ${A_UNPARSED_ARGUMENTS})
  endforeach()
endfunction()

# A Google Benchmark program in bench/.
function(qor_add_bench name)
  if(NOT QOR_BUILD_BENCH)
    return()
  endif()
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench-bin)
  _qor_rpath(${name} ${CMAKE_BINARY_DIR}/bench-bin)
  target_link_libraries(${name} PRIVATE benchmark::benchmark benchmark::benchmark_main Threads::Threads ${A_LIBS})
  # Every benchmark also runs once as a test (label "bench"), with the shortest time, so that a
  # benchmark that no longer runs from the build tree is seen.
  if(QOR_BUILD_TESTS)
    add_test(NAME ${name} COMMAND ${name} --benchmark_min_time=0.001 WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
    set_tests_properties(${name} PROPERTIES LABELS "bench" TIMEOUT ${QOR_TEST_HANG_BOUND}
      ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QOR_BIN=${QOR_BIN_DIR};QOR_TEST_OUTPUT=${QOR_TEST_OUTPUT_DIR};QOR_SOURCE=${CMAKE_SOURCE_DIR};QOR_BUILD_ROOT=${CMAKE_BINARY_DIR}")
  endif()
endfunction()

# Adds every sub-folder of the current folder that carries a CMakeLists.txt.
function(qor_add_subfolders)
  file(GLOB subs LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT subs)
  foreach(sub ${subs})
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${sub}/CMakeLists.txt)
      add_subdirectory(${sub})
    endif()
  endforeach()
endfunction()
include(${CMAKE_CURRENT_LIST_DIR}/QorResources.cmake)

# QOR_PCH: every target of the tree precompiles the standard headers most sources include
# (cmake/pch/std_pch.h), and those linking Qt's widgets Qt's commonest headers too. Called once
# all folders are added.
function(_qor_targets_below dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    _qor_targets_below(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# The targets of the tree that compile sources of their own (not imported, not interface-only).
function(_qor_compiled_targets out)
  _qor_targets_below(${CMAKE_SOURCE_DIR} targets)
  set(compiled)
  foreach(t ${targets})
    get_target_property(type ${t} TYPE)
    get_target_property(imported ${t} IMPORTED)
    if(NOT imported AND type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
      list(APPEND compiled ${t})
    endif()
  endforeach()
  set(${out} ${compiled} PARENT_SCOPE)
endfunction()

# Every C++ unit of the product (the targets under the product's folders; not tests, simulators,
# the test-only support code, fuzz targets or benchmarks) is compiled with
# cmake/number_guard/qor_number_guard.h forced in front: the raw text-to-number conversions are
# deprecated there and a use is an error. Parsers opt in with QOR_NUMBER_PARSER_BEGIN/END
# (qor/os/number_parser.h; tests/build/check_number_reading.cmake wants a row in
# docs/typed-numbers.md for each such file). The joined -include form keeps CMake from folding it
# with another forced header of the target. cmake/write_guard/qor_write_guard.h is forced the same
# way: the raw calls that write, rename or remove a file are refused outside the one writer
# (opt-in: QOR_FILE_WRITER_BEGIN/END, qor/os/raw_file_write.h; tests/build/check_write_guard.py).
set(QOR_NUMBER_GUARD_OPTIONS
    "$<$<COMPILE_LANGUAGE:CXX>:-include${QOR_CMAKE_DIR}/number_guard/qor_number_guard.h>"
    "$<$<COMPILE_LANGUAGE:CXX>:-Werror=deprecated-declarations>")
set(QOR_WRITE_GUARD_OPTIONS "$<$<COMPILE_LANGUAGE:CXX>:-include${QOR_CMAKE_DIR}/write_guard/qor_write_guard.h>")
set(QOR_PRODUCT_DIRS platform components host plugins config_program automation legacy_drivers)

# Answers that cannot be dropped: the move, stop, wait, status and abort entries of the kernel, the
# controllers, the device kit and the diagnostics are [[nodiscard]], and every C++ unit of every
# preset, product and tests alike, is compiled with an ignored one an error
# (tests/build/check_dropped_answers.py plants one of each kind and wants the compile refused).
set(QOR_DROPPED_ANSWER_OPTIONS "$<$<COMPILE_LANGUAGE:CXX>:-Werror=unused-result>")
add_compile_options(${QOR_DROPPED_ANSWER_OPTIONS})
function(qor_guard_number_reading)
  _qor_compiled_targets(targets)
  string(REPLACE ";" "|" roots "${QOR_PRODUCT_DIRS}")
  foreach(t ${targets})
    get_target_property(dir ${t} SOURCE_DIR)
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${dir})
    if(NOT rel MATCHES "^(${roots})(/|$)" OR rel MATCHES "(^|/)(tests?|sim|testing|fuzz|bench)(/|$)")
      continue()
    endif()
    target_compile_options(${t} PRIVATE ${QOR_NUMBER_GUARD_OPTIONS})
    # The test programs and their support code kept with a product folder write their fixtures
    # as they like: the write guard is the product's own code's.
    get_property(tests GLOBAL PROPERTY QOR_ALL_TEST_TARGETS)
    if(t IN_LIST tests)
      list(APPEND exempt ${t})
    else()
      target_compile_options(${t} PRIVATE ${QOR_WRITE_GUARD_OPTIONS})
    endif()
  endforeach()
  # tests/build/check_write_guard.py: the targets under product folders built without it.
  list(JOIN exempt "\n" exempt)
  file(WRITE ${CMAKE_BINARY_DIR}/qor_write_guard_exempt.txt "${exempt}\n")
endfunction()

# Whether <target> links Qt's widgets, itself or through the tree's libraries it links.
function(_qor_links_qt_widgets target out)
  _qor_links_any(${target} "Qt6::Widgets;Qt::Widgets" widgets)
  set(${out} ${widgets} PARENT_SCOPE)
endfunction()

# The precompiled common headers are made once per kind of target, not once per target: a header
# took 5-15 s of CPU to make (Qt's most), and over a hundred targets each made their own. A kind
# is what clang checks a header against when it is used: executable or library (-fPIE or -fPIC),
# the visibility, the C++ standard, and Qt's widgets or not. A target whose own options or
# definitions could change what the headers mean (another -O, a macro of the system's or Qt's) keeps
# a header of its own. <out>: the host target to reuse, or "" for a header of its own.
function(_qor_shared_pch_host target headers out)
  set(${out} "" PARENT_SCOPE)
  get_target_property(type ${target} TYPE)
  get_target_property(dir ${target} SOURCE_DIR)
  get_target_property(options ${target} COMPILE_OPTIONS)
  get_target_property(definitions ${target} COMPILE_DEFINITIONS)
  get_property(dir_definitions DIRECTORY ${dir} PROPERTY COMPILE_DEFINITIONS)
  get_property(top_options DIRECTORY ${CMAKE_SOURCE_DIR} PROPERTY COMPILE_OPTIONS)
  # Warnings do not change a header's meaning; anything else of the target's own does.
  set(own)
  set(guarded OFF)
  set(write_guarded OFF)
  foreach(o IN LISTS options)
    if(o IN_LIST QOR_NUMBER_GUARD_OPTIONS)
      set(guarded ON)
    elseif(o IN_LIST QOR_WRITE_GUARD_OPTIONS)
      set(write_guarded ON)
    elseif(NOT o MATCHES "^-W" AND NOT o IN_LIST top_options)
      list(APPEND own ${o})
    endif()
  endforeach()
  if(own)
    return()
  endif()
  foreach(d IN LISTS definitions dir_definitions)
    if(d MATCHES "^(_|QT_)" OR d MATCHES "[$<>]")
      return()
    endif()
  endforeach()
  if(type STREQUAL "EXECUTABLE")
    set(kind exe)
  else()
    set(kind lib)
  endif()
  get_target_property(visibility ${target} CXX_VISIBILITY_PRESET)
  get_target_property(inlines ${target} VISIBILITY_INLINES_HIDDEN)
  if(visibility STREQUAL "hidden" AND inlines)
    string(APPEND kind _hidden)
  elseif(visibility OR inlines)
    return()
  endif()
  get_target_property(standard ${target} CXX_STANDARD)
  if(standard AND NOT standard STREQUAL "${CMAKE_CXX_STANDARD}")
    return()
  endif()
  if(guarded)
    string(APPEND kind _numbers)
  endif()
  if(write_guarded)
    string(APPEND kind _writes)
  endif()
  if("qt_pch.h" IN_LIST headers)
    string(APPEND kind _qt)
  endif()
  set(host qor_pch_${kind})
  if(NOT TARGET ${host})
    if(type STREQUAL "EXECUTABLE")
      add_executable(${host} EXCLUDE_FROM_ALL ${QOR_CMAKE_DIR}/pch/pch_host_main.cpp)
      set_target_properties(${host} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/pch-bin)
    else()
      add_library(${host} OBJECT EXCLUDE_FROM_ALL ${QOR_CMAKE_DIR}/pch/pch_host.cpp)
    endif()
    if(kind MATCHES "_hidden")
      set_target_properties(${host} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
    endif()
    if(guarded)
      target_compile_options(${host} PRIVATE ${QOR_NUMBER_GUARD_OPTIONS})
    endif()
    if(write_guarded)
      target_compile_options(${host} PRIVATE ${QOR_WRITE_GUARD_OPTIONS})
    endif()
    if(kind MATCHES "_qt$")
      find_package(Qt6 QUIET COMPONENTS Widgets)
      target_link_libraries(${host} PRIVATE Qt6::Widgets)
    endif()
    qor_precompile(${host} ${headers})
  endif()
  set(${out} ${host} PARENT_SCOPE)
endfunction()

function(qor_precompile_common_headers)
  _qor_targets_below(${CMAKE_SOURCE_DIR} targets)
  foreach(t ${targets})
    get_target_property(type ${t} TYPE)
    if(NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
      continue()
    endif()
    get_target_property(own ${t} PRECOMPILE_HEADERS)
    get_target_property(reused ${t} PRECOMPILE_HEADERS_REUSE_FROM)
    if(own OR reused)
      continue()
    endif()
    # A source with options of its own (another -O) cannot use the target's header.
    get_target_property(sources ${t} SOURCES)
    get_target_property(dir ${t} SOURCE_DIR)
    set(users 0)
    set(in_unit 0)
    set(own_options)
    foreach(src ${sources})
      if(src MATCHES "[$<>]" OR NOT src MATCHES "\\.(cpp|cc|cxx)$")
        continue()
      endif()
      cmake_path(ABSOLUTE_PATH src BASE_DIRECTORY ${dir})
      get_property(options SOURCE ${src} TARGET_DIRECTORY ${t} PROPERTY COMPILE_OPTIONS)
      if(options)
        list(APPEND own_options ${src})
      else()
        math(EXPR users "${users} + 1")
        _qor_unit_source(${t} ${src} able)
        if(able)
          math(EXPR in_unit "${in_unit} + 1")
        endif()
      endif()
    endforeach()
    if(users LESS 1)
      continue()
    endif()
    # The compiles that would read a header of the target's own: its units (QOR_UNITY) and the
    # sources compiled alone, and moc's output where Qt's moc runs.
    set(steps ${users})
    if(QOR_UNITY AND in_unit GREATER 1)
      set(units 1)
      if(QOR_UNITY_BATCH GREATER 0)
        math(EXPR units "(${in_unit} + ${QOR_UNITY_BATCH} - 1) / ${QOR_UNITY_BATCH}")
      endif()
      math(EXPR steps "${users} - ${in_unit} + ${units}")
    endif()
    get_target_property(automoc ${t} AUTOMOC)
    if(automoc)
      math(EXPR steps "${steps} + 1")
    endif()
    set(headers std_pch.h)
    _qor_links_qt_widgets(${t} widgets)
    if(widgets)
      list(APPEND headers qt_pch.h)
    endif()
    _qor_shared_pch_host(${t} "${headers}" host)
    # A shared header is made anyway: a target of one compile reuses it too (a benchmark or a
    # module of one source parsed the standard and Qt headers for most of its compile). A header
    # of the target's own pays only for two compiles or more: for one, making it cost more than
    # the parse it saved.
    if(NOT host AND steps LESS 2)
      continue()
    endif()
    if(host)
      target_precompile_headers(${t} REUSE_FROM ${host})
      # The headers are C++ only; a C source (a module's version note) reuses none.
      foreach(src ${sources})
        if(src MATCHES "\\.c$")
          cmake_path(ABSOLUTE_PATH src BASE_DIRECTORY ${dir})
          set_property(SOURCE ${src} TARGET_DIRECTORY ${t} PROPERTY SKIP_PRECOMPILE_HEADERS ON)
        endif()
      endforeach()
    else()
      qor_precompile(${t} ${headers})
    endif()
    foreach(src ${own_options})
      set_property(SOURCE ${src} TARGET_DIRECTORY ${t} PROPERTY SKIP_PRECOMPILE_HEADERS ON)
    endforeach()
  endforeach()
endfunction()

# A definition that names a path of the build or source tree ("$<TARGET_FILE:...>",
# "${CMAKE_BINARY_DIR}/...", "${CMAKE_SOURCE_DIR}/...") would put the clone's folder on the
# compile line, and the compiler cache would serve no other clone. Once all folders are added,
# such definitions are rewritten to a path relative to the build folder that
# cmake/build_tree/qor_build_tree_path.h makes absolute at run time, and that header is added to
# every target that sees one of them (in its precompiled header where it has one).
function(_qor_relocatable_definitions target property out)
  get_target_property(defs ${target} ${property})
  set(${out} OFF PARENT_SCOPE)
  if(NOT defs)
    return()
  endif()
  set(changed OFF)
  set(result)
  foreach(def IN LISTS defs)
    if(def MATCHES "^([A-Za-z_][A-Za-z0-9_]*)=\"(.*)\"$")
      set(name ${CMAKE_MATCH_1})
      set(value ${CMAKE_MATCH_2})
      string(FIND "${value}" "${CMAKE_BINARY_DIR}" in_build)
      string(FIND "${value}" "${CMAKE_SOURCE_DIR}" in_source)
      if(in_build EQUAL 0 OR in_source EQUAL 0 OR value MATCHES "^\\$<TARGET_(FILE|FILE_DIR|LINKER_FILE):[^>]+>")
        set(def "${name}=QorBuildTreePath(\"$<PATH:RELATIVE_PATH,${value},${CMAKE_BINARY_DIR}>\")")
        set(changed ON)
      endif()
    endif()
    list(APPEND result "${def}")
  endforeach()
  if(changed)
    set_property(TARGET ${target} PROPERTY ${property} "${result}")
    set(${out} ON PARENT_SCOPE)
  endif()
endfunction()

function(_qor_add_build_tree_header target)
  set(header ${QOR_CMAKE_DIR}/build_tree/qor_build_tree_path.h)
  get_target_property(own ${target} PRECOMPILE_HEADERS)
  get_target_property(reused ${target} PRECOMPILE_HEADERS_REUSE_FROM)
  if(reused)
    _qor_add_build_tree_header(${reused})
  elseif(own)
    qor_precompile(${target} qor_build_tree_path.h)
  else()
    target_compile_options(${target} PRIVATE "$<$<COMPILE_LANGUAGE:CXX>:SHELL:-include ${header}>")
  endif()
endfunction()


function(qor_relocatable_path_definitions)
  _qor_targets_below(${CMAKE_SOURCE_DIR} targets)
  set(compiled)
  set(providers)
  set(users)
  foreach(t ${targets})
    get_target_property(type ${t} TYPE)
    if(type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
      list(APPEND compiled ${t})
      _qor_relocatable_definitions(${t} COMPILE_DEFINITIONS own)
      if(own)
        list(APPEND users ${t})
      endif()
    elseif(NOT type STREQUAL "INTERFACE_LIBRARY")
      continue()
    endif()
    _qor_relocatable_definitions(${t} INTERFACE_COMPILE_DEFINITIONS given)
    if(given)
      list(APPEND providers ${t})
      if(NOT type STREQUAL "INTERFACE_LIBRARY")
        list(APPEND users ${t})
      endif()
    endif()
  endforeach()
  foreach(t ${compiled})
    if(NOT t IN_LIST users AND providers)
      _qor_links_any(${t} "${providers}" sees)
      if(sees)
        list(APPEND users ${t})
      endif()
    endif()
  endforeach()
  list(REMOVE_DUPLICATES users)
  foreach(t ${users})
    _qor_add_build_tree_header(${t})
  endforeach()
endfunction()


# The symbols of the program folder kept apart (QOR_SPLIT_SYMBOLS, on in the default preset): every
# program, library, module, component and driver that lands under bin/ is linked with a build id,
# and after each link its debug information (the line tables) moves to
# build/<preset>/symbols/.build-id/<xx>/<rest of the id>.debug (cmake/split_symbols.sh, the link's
# launcher). A crash
# record names each frame's build id and address; scripts/crash_lines.py turns it into functions,
# files and lines with those files. Found from the targets themselves once all folders are read,
# so a binary placed in the program folder by a folder of its own is split too; the binaries of
# the build outside the program folder are linked without debug information.
option(QOR_SPLIT_SYMBOLS "Keep the line tables of the program folder's binaries in build/<preset>/symbols" OFF)
set(QOR_SYMBOLS_DIR ${CMAKE_BINARY_DIR}/symbols)
function(qor_split_program_symbols)
  if(NOT QOR_SPLIT_SYMBOLS)
    return()
  endif()
  find_program(QOR_OBJCOPY NAMES objcopy llvm-objcopy REQUIRED)
  find_program(QOR_READELF NAMES readelf llvm-readelf REQUIRED)
  _qor_targets_below(${CMAKE_SOURCE_DIR} targets)
  foreach(t ${targets})
    get_target_property(type ${t} TYPE)
    if(type STREQUAL "EXECUTABLE")
      get_target_property(dir ${t} RUNTIME_OUTPUT_DIRECTORY)
    elseif(type STREQUAL "SHARED_LIBRARY" OR type STREQUAL "MODULE_LIBRARY")
      get_target_property(dir ${t} LIBRARY_OUTPUT_DIRECTORY)
    else()
      continue()
    endif()
    if(NOT dir)
      continue()
    endif()
    cmake_path(IS_PREFIX QOR_BIN_DIR "${dir}" NORMALIZE in_bin)
    if(NOT in_bin)
      # Test programs, benchmarks and simulators carry the line tables of the product's static
      # libraries they link; nobody reads them there (the test programs linked without them were
      # a third smaller).
      target_link_options(${t} PRIVATE "LINKER:--strip-debug")
      continue()
    endif()
    # The split runs as the link's launcher: a step after the link would have to be added in
    # the folder that made the target.
    target_link_options(${t} PRIVATE "LINKER:--build-id")
    set(launcher ${QOR_CMAKE_DIR}/split_symbols.sh ${QOR_OBJCOPY} ${QOR_READELF} ${QOR_SYMBOLS_DIR})
    set_target_properties(${t} PROPERTIES C_LINKER_LAUNCHER "${launcher}" CXX_LINKER_LAUNCHER "${launcher}")
    set_property(TARGET ${t} APPEND PROPERTY LINK_DEPENDS ${QOR_CMAKE_DIR}/split_symbols.sh)
  endforeach()
endfunction()
