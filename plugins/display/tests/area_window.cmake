# Area window tests: areas in their windows, driven by mouse, key and scroll events, and the
# layouts of the area rendered into pictures.
qor_add_test(display_area_window SOURCES area_window_test.cpp LIBS HostKernel QorDataServices QorPluginSdk QorTestTree QorDisplayCore QorUi QorDataObjectApi
             LABEL display LABELS gui
             DEPENDS QorVisualization QorPainter QorDataObject)
if(TARGET display_area_window)
  target_compile_definitions(display_area_window PRIVATE QOR_TEST_BIN_DIR="${QOR_BIN_DIR}")
endif()
