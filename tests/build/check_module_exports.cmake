# Lists the dynamic symbols every module, component and driver of the program folder defines
# and fails on any that is not an entry point a loader looks up by name.
#   cmake -DNM=<nm> -DBIN=<program folder> -P check_module_exports.cmake

# The kernel's module exports, the optional menu and image hooks, the resource bundle and the
# COM server exports, the configuration browser's dialog, the device wizard's window layer.
set(allowed
    "^QorObjectCreator$"
    "^QorInit$"
    "^QorCheck$"
    "^QorLoadMenu$"
    "^QorLoadImage$"
    "^Qor[A-Za-z]*Resources$"
    "^Dll(GetClassObject|CanUnloadNow|RegisterServer|UnregisterServer)$"
    "^ZQShowInstalledComponents$"
    "^ZQDeviceConfigWizardUi$"
    # The legacy drivers' flat exports (Detra32; Stagetab32, Serlink32, Tunedex32).
    "^Ccd(CreateDevice|CreateEmulator|CreateEmulatorFromSpec|SaveAsEmulator|Go|Busy|Stop|Release|PropGet|PropSet|RegionSet|RegionReset)$"
    "^(table_init|get_table|set_table|get_position_table|table_return|table_backup|get_parametr_table)$"
    "^comm_(init|write|getc)$"
    "^(set_param_directory|get_param|get_all_param|put_param|put_all_param)$")

file(GLOB_RECURSE modules LIST_DIRECTORIES false
     ${BIN}/PlugIns/*.so ${BIN}/PlugIns/*.ocx ${BIN}/components/*.so ${BIN}/drivers/*.so)
list(SORT modules)
if(NOT modules)
  message(FATAL_ERROR "no module in ${BIN}: build the tree first")
endif()

set(failed 0)
foreach(module ${modules})
  execute_process(COMMAND ${NM} -D --defined-only ${module}
                  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
  file(RELATIVE_PATH name ${BIN} ${module})
  if(NOT rc EQUAL 0)
    message(SEND_ERROR "${name}: nm failed: ${err}")
    math(EXPR failed "${failed} + 1")
    continue()
  endif()
  string(REPLACE "\n" ";" lines "${out}")
  set(exports)
  set(extra)
  foreach(line ${lines})
    # "<address> <type> <name>[@version]"
    if(NOT line MATCHES "^[0-9a-fA-F]* +([A-Za-z]) +([^ @]+)")
      continue()
    endif()
    # A lower-case type but u, v and w is a local symbol: the dynamic table may hold some (the
    # linker keeps the type information the sanitizers' checks use there), no loader finds them.
    set(type ${CMAKE_MATCH_1})
    set(symbol ${CMAKE_MATCH_2})
    if(type MATCHES "^[a-tx-z]$")
      continue()
    endif()
    set(ok FALSE)
    foreach(pattern ${allowed})
      if(symbol MATCHES "${pattern}")
        set(ok TRUE)
        break()
      endif()
    endforeach()
    if(ok)
      list(APPEND exports ${symbol})
    else()
      list(APPEND extra ${symbol})
    endif()
  endforeach()
  list(LENGTH extra n)
  if(n GREATER 0)
    list(SUBLIST extra 0 20 shown)
    list(JOIN shown "\n    " shown)
    message(SEND_ERROR "${name} exports ${n} symbols that are no entry point, e.g.\n    ${shown}")
    math(EXPR failed "${failed} + 1")
  elseif(NOT exports)
    message(SEND_ERROR "${name} exports no entry point at all")
    math(EXPR failed "${failed} + 1")
  else()
    list(JOIN exports " " exports)
    message(STATUS "${name}: ${exports}")
  endif()
endforeach()
if(failed GREATER 0)
  message(FATAL_ERROR "${failed} module(s) export internals")
endif()
