# Area commander tests: the tool pane, graph-mode bar and data strip over real areas, the area
# commands, and the format and colours dialogs driven by control id.
qor_add_test(display_commander SOURCES commander_test.cpp LIBS HostKernel QorDataServices QorPluginSdk QorTestTree QorDisplayCore QorUi QorUiAudit QorDataObjectApi
             LABEL display LABELS gui
             DEPENDS QorVisualization QorPainter QorPickers QorDataObject)
if(TARGET display_commander)
  target_compile_definitions(display_commander PRIVATE QOR_TEST_BIN_DIR="${QOR_BIN_DIR}")
endif()
# Tool painters: the data tools' edits and history steps, the view tools' limits.
qor_add_test(display_tools SOURCES tools_test.cpp LIBS HostKernel QorDataServices QorPluginSdk QorTestTree QorDisplayCore QorUi QorDataObjectApi
             LABEL display LABELS gui
             DEPENDS QorVisualization QorPainter QorDataObject)
if(TARGET display_tools)
  target_compile_definitions(display_tools PRIVATE QOR_TEST_BIN_DIR="${QOR_BIN_DIR}")
endif()
# A painter with two tool-pane pictures for the commander test (copied into its plug-in tree).
if(TARGET display_commander)
  add_library(QorTwinPainter MODULE twin/twin_painter.cpp)
  set_target_properties(QorTwinPainter PROPERTIES PREFIX "" LIBRARY_OUTPUT_DIRECTORY ${QOR_TEST_BIN_DIR}/twin)
  _qor_rpath(QorTwinPainter ${QOR_TEST_BIN_DIR}/twin)
  qor_export_entry_points_only(QorTwinPainter)
  target_link_libraries(QorTwinPainter PRIVATE QorDisplayCore QorPluginSdk QorUi)
  add_dependencies(display_commander QorTwinPainter)
  target_compile_definitions(display_commander PRIVATE QOR_TWIN_DIR="${QOR_TEST_BIN_DIR}/twin")
endif()
