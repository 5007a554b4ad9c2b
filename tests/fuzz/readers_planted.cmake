# Plants one reading call of each kind in a small tree of its own and runs check_documented.cmake
# on it, the tree given by a relative path: every planted reader must be named as a file in no
# row, a file that reads nothing must not, and rows for the planted files must make it pass.
#   cmake -DCHECK=<check_documented.cmake> -DWORK=<scratch folder> -P readers_planted.cmake
cmake_minimum_required(VERSION 3.16)
set(tree ${WORK}/readers_planted)
file(REMOVE_RECURSE ${tree})
set(planted
    "plugins/a/src/whole.cpp|qor::os::ReadWholeFile(path, text)\;"
    "plugins/a/src/ifstream.cpp|std::ifstream in(path)\;"
    "plugins/a/src/fstream.cpp|std::fstream in(path, std::ios::in)\;"
    "plugins/a/src/fopen.cpp|FILE* f = std::fopen(path, \"rb\")\;"
    "plugins/a/src/qfile.cpp|file.open(QIODevice::ReadOnly)\;"
    "plugins/a/src/readall.cpp|const QByteArray bytes = socket->readAll()\;"
    "plugins/a/src/posix.cpp|const ssize_t n = ::read(fd, buffer, sizeof buffer)\;"
    "plugins/a/src/recv.cpp|const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0)\;"
    "components/b/src/reply.cpp|m_comm.ReadReplyString(b)\;"
    "components/b/src/receive.cpp|link_->Receive(reinterpret_cast<Word>(reply), 3, 0, 0)\;"
    "components/b/src/frame.cpp|if (!port.ReadTrame(reply)) return\;"
    "host/c/src/profile.cpp|GetPrivateProfileString(section, key, \"\", buffer, sizeof buffer, file)\;"
    "host/c/src/ini.cpp|const auto v = qor::os::profile::ReadString(file, section, key, \"\")\;"
    "platform/d/src/gpib.cpp|ibrd(device, buffer, count)\;"
    "legacy_drivers/e/src/serial_byte.cpp|const int c = comm_getc(port)\;"
    "plugins/a/src/fgetc.cpp|const int c = std::fgetc(f)\;"
    "plugins/a/src/fgets.cpp|std::fgets(line, sizeof line, f)\;"
    "plugins/a/src/fscanf.cpp|std::fscanf(f, \"%lf\", &v)\;")
set(quiet
    "plugins/a/src/member.cpp|bool Table::read(int row) const \{ return row > 0\; \}"
    "plugins/a/src/writes.cpp|FILE* f = std::fopen(path, \"wb\")\;"
    "plugins/a/tests/in_a_test.cpp|std::ifstream in(path)\;")
foreach(entry IN LISTS planted quiet)
  string(REPLACE "|" ";" parts "${entry}")
  list(GET parts 0 path)
  list(GET parts 1 line)
  file(WRITE ${tree}/${path} "void f() {\n    ${line}\n}\n")
endforeach()
set(head "| reader | target | entry |\n|---|---|---|\n| a planted reader | `planted` | `Read` |\n\n")
file(WRITE ${tree}/none.md "${head}| source file | target |\n|---|---|\n")

execute_process(COMMAND ${CMAKE_COMMAND} -DDOC=readers_planted/none.md -DREADERS=planted -DSOURCE=readers_planted
                        -P ${CHECK}
                WORKING_DIRECTORY ${WORK} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(rc EQUAL 0)
  message(FATAL_ERROR "the check passed a tree of readers without rows:\n${out}")
endif()
set(rows)
foreach(entry IN LISTS planted)
  string(REGEX REPLACE "\\|.*" "" path "${entry}")
  string(FIND "${out}" "${path}" at)
  if(at LESS 0)
    message(FATAL_ERROR "planted reader ${path} was not found:\n${out}")
  endif()
  string(APPEND rows "| `${path}` | `planted` |\n")
endforeach()
foreach(entry IN LISTS quiet)
  string(REGEX REPLACE "\\|.*" "" path "${entry}")
  string(FIND "${out}" "${path}" at)
  if(NOT at LESS 0)
    message(FATAL_ERROR "${path} reads no outside bytes (or is no product source) yet was named:\n${out}")
  endif()
endforeach()
file(WRITE ${tree}/all.md "${head}| source file | target |\n|---|---|\n${rows}")
execute_process(COMMAND ${CMAKE_COMMAND} -DDOC=readers_planted/all.md -DREADERS=planted -DSOURCE=readers_planted
                        -P ${CHECK}
                WORKING_DIRECTORY ${WORK} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "every planted reader has its row, yet the check failed:\n${out}")
endif()
message(STATUS "every planted reader was found")
