# Painter tests: the painters of the real module drawn by areas that a kernel loads.
qor_add_test(display_painters SOURCES painter_views_test.cpp LIBS HostKernel QorDataServices QorTestTree QorDisplayCore QorUi QorUiAudit QorDataObjectApi
             LABEL display LABELS gui
             DEPENDS QorVisualization QorPainter QorPickers QorDataObject)
if(TARGET display_painters)
  target_compile_definitions(display_painters PRIVATE QOR_TEST_BIN_DIR="${QOR_BIN_DIR}")
endif()
