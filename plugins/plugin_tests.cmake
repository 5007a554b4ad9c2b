# The test programs of a plug-in module's tests folder, for its CMakeLists.txt:
#   include(${CMAKE_SOURCE_DIR}/plugins/plugin_tests.cmake)
include_guard(GLOBAL)

# One test program per <name>_test.cpp of the current folder, named <prefix>_<name>, labelled
# LABEL and, for ui_* programs, "gui" too; each knows the program folder (QOR_TEST_BIN_DIR) and
# gets DEFINITIONS and INCLUDES. UI_AUDIT: the ui_* programs link the layout audits (AUDIT: the
# programs named). EXCLUDE: a regular expression of the files left to other rules.
#   qor_add_plugin_tests(prefix LABEL label [UI_AUDIT | AUDIT name ...] [EXCLUDE regex] LIBS ...
#                        DEPENDS ... [DEFINITIONS ...] [INCLUDES ...])
function(qor_add_plugin_tests prefix)
  cmake_parse_arguments(A "UI_AUDIT" "LABEL;EXCLUDE" "LIBS;DEPENDS;DEFINITIONS;INCLUDES;AUDIT" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  if(A_EXCLUDE)
    list(FILTER tests EXCLUDE REGEX "${A_EXCLUDE}")
  endif()
  foreach(f ${tests})
    get_filename_component(stem ${f} NAME_WE)
    string(REGEX REPLACE "_test$" "" stem ${stem})
    if(stem MATCHES "^ui_")
      set(labels LABELS gui)
    else()
      set(labels "")
    endif()
    qor_add_test(${prefix}_${stem} SOURCES ${f} LIBS ${A_LIBS} DEPENDS ${A_DEPENDS} LABEL ${A_LABEL} ${labels})
    if(TARGET ${prefix}_${stem})
      target_compile_definitions(${prefix}_${stem} PRIVATE QOR_TEST_BIN_DIR="${QOR_BIN_DIR}" ${A_DEFINITIONS})
      if(A_INCLUDES)
        target_include_directories(${prefix}_${stem} PRIVATE ${A_INCLUDES})
      endif()
      if((A_UI_AUDIT AND stem MATCHES "^ui_") OR stem IN_LIST A_AUDIT)
        target_link_libraries(${prefix}_${stem} PRIVATE QorUiAudit)
      endif()
    endif()
  endforeach()
endfunction()
