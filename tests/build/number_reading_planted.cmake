# Plants each kind of prefix reading (and the parsers' opt-in) in a small tree of its own and runs check_number_reading.cmake
# on it, with the tree given by a relative path: every planted file must be named, the files that
# read whole numbers must not, and an allow-list row for each planted file must make it pass.
#   cmake -DCHECK=<check_number_reading.cmake> -DWORK=<scratch folder> -P number_reading_planted.cmake
cmake_minimum_required(VERSION 3.16)
set(tree ${WORK}/planted)
file(REMOVE_RECURSE ${tree})
set(planted
    "plugins/a/src/atof.cpp|double v = std::atof(text.c_str())\;"
    "plugins/a/src/atoi.cpp|int v = atoi(text.c_str())\;"
    "plugins/a/src/strtod.cpp|double v = std::strtod(text.c_str(), nullptr)\;"
    "plugins/a/src/strtol.cpp|long v = strtol(text.c_str(), NULL, 10)\;"
    "plugins/a/src/sscanf.cpp|std::sscanf(text.c_str(), \"%d\", &v)\;"
    "plugins/a/src/stod.cpp|double v = std::stod(text)\;"
    "components/b/src/prefix.cpp|double v = qor::os::AtoF(text)\;"
    "components/b/src/parse_prefix.cpp|double v = os::ParseDoublePrefix(text, &used)\;"
    "host/c/src/qstring.cpp|int v = edit->text().toInt()\;"
    "platform/d/src/qvariant.cpp|double v = item->data(0, Qt::UserRole).toDouble()\;"
    "platform/d/src/null_ok.cpp|double v = edit->text().toDouble(nullptr)\;"
    "platform/d/src/null_ok_base.cpp|int v = text.toInt(nullptr, 16)\;"
    "platform/d/src/qlocale.cpp|double v = QLocale().toDouble(edit->text())\;"
    "platform/d/src/qlocale_ok.cpp|double v = QLocale::system().toDouble(text, &ok)\;"
    "legacy_drivers/e/digits.cpp|v = v * 10 + (c - '0')\;"
    "legacy_drivers/e/hex_digit.cpp|return c >= '0' && c <= '9' ? c -'0' : c - 'a' + 10\;"
    "automation/src/opt_in.cpp|QOR_NUMBER_PARSER_BEGIN")
set(whole
    "plugins/a/src/reader.cpp|const auto v = ui::ReadNumberField(text, 0, 10, \"Slit\", &message)\;"
    "plugins/a/src/ended.cpp|double v = std::strtod(text.c_str(), &end)\;"
    "plugins/a/src/ok.cpp|int v = edit->text().toInt(&ok)\;"
    "plugins/a/src/ok_base.cpp|int v = text.toInt(&ok, 16)\;"
    "plugins/a/src/digit_test.cpp|return c >= '0' && c <= '9'\;"
    "plugins/a/tests/in_a_test.cpp|double v = std::atof(text.c_str())\;"
    "plugins/a/src/comment.cpp|// std::atof(text) read a prefix once")
foreach(entry IN LISTS planted whole)
  string(REPLACE "|" ";" parts "${entry}")
  list(GET parts 0 path)
  list(GET parts 1 line)
  file(WRITE ${tree}/${path} "void f() {\n    ${line}\n}\n")
endforeach()
file(WRITE ${tree}/none.md "| source file | why |\n|---|---|\n")

execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE=planted -DDOC=planted/none.md -P ${CHECK}
                WORKING_DIRECTORY ${WORK} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(rc EQUAL 0)
  message(FATAL_ERROR "the check passed a tree with prefix readings:\n${out}")
endif()
set(rows)
foreach(entry IN LISTS planted)
  string(REGEX REPLACE "\\|.*" "" path "${entry}")
  string(FIND "${out}" "${path}:" at)
  if(at LESS 0)
    message(FATAL_ERROR "planted ${path} was not named:\n${out}")
  endif()
  string(APPEND rows "| `${path}` | planted |\n")
endforeach()
foreach(entry IN LISTS whole)
  string(REGEX REPLACE "\\|.*" "" path "${entry}")
  string(FIND "${out}" "${path}" at)
  if(NOT at LESS 0)
    message(FATAL_ERROR "${path} reads a whole number (or is no product source) yet was named:\n${out}")
  endif()
endforeach()

file(WRITE ${tree}/all.md "| source file | why |\n|---|---|\n${rows}")
execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE=planted -DDOC=planted/all.md -P ${CHECK}
                WORKING_DIRECTORY ${WORK} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "every planted file has its row, yet the check failed:\n${out}")
endif()
# A row whose file reads no number that way fails too.
file(APPEND ${tree}/all.md "| `plugins/a/src/reader.cpp` | stale |\n")
execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE=planted -DDOC=planted/all.md -P ${CHECK}
                WORKING_DIRECTORY ${WORK} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(rc EQUAL 0)
  message(FATAL_ERROR "a stale row passed")
endif()
message(STATUS "every planted prefix reading was found")
