# Picker tests: the owner-drawn picker buttons drawn into pictures, the font dialog driven by
# control id, and the "Picker" object of the real module loaded by a kernel.
qor_add_test(display_picker_button SOURCES picker_button_test.cpp LIBS QorDisplayCore QorUi
             LABEL display LABELS gui)
qor_add_test(display_picker_font SOURCES picker_font_test.cpp LIBS QorDisplayCore QorUi
             LABEL display LABELS gui)
qor_add_test(display_picker_exchange SOURCES picker_exchange_test.cpp LIBS HostKernel QorDataServices QorTestTree QorDisplayCore QorUi
             LABEL display LABELS gui
             DEPENDS QorPickers)
if(TARGET display_picker_exchange)
  target_compile_definitions(display_picker_exchange PRIVATE QOR_TEST_BIN_DIR="${QOR_BIN_DIR}")
endif()
qor_add_test(display_picker_palette SOURCES picker_palette_test.cpp LIBS QorDisplayCore QorUi
             LABEL display LABELS gui)
