# Report tests: the page items, the page and its designer, and printing to PDF (pdfinfo and
# pdftoppm of poppler-utils check the files), on the smallest screen (the designer keeps to it).
qor_add_test(display_report SOURCES report_test.cpp LIBS HostKernel QorDataServices QorTestTree QorDisplayCore QorUi
             LABEL report LABELS display gui
             DEPENDS QorVisualization QorPainter QorPickers QorDataObject QorReport
             ENVIRONMENT "${QOR_SMALL_SCREEN}")
if(TARGET display_report)
  target_compile_definitions(display_report PRIVATE QOR_TEST_BIN_DIR="${QOR_BIN_DIR}")
  target_link_libraries(display_report PRIVATE QorUiAudit)
endif()
