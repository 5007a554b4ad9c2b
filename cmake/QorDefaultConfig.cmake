# Installs a default configuration file into the program folder when the folder has none:
#   cmake -DSOURCE=<default file> -DTARGET=<file in the program folder> [-DPREVIOUS=<sha256,...>]
#         -P QorDefaultConfig.cmake
# A file already there (the user's configuration) is never replaced, unless it is byte for byte
# a default an earlier build installed (its SHA-256 in PREVIOUS): that one gives way to the new
# default. The shipped file is also kept, always up to date, in the "Defaults" folder beside the
# target: the kernel starts a program folder that lacks the file from that copy.
cmake_policy(SET CMP0057 NEW)
get_filename_component(dir "${TARGET}" DIRECTORY)
get_filename_component(name "${TARGET}" NAME)
file(MAKE_DIRECTORY "${dir}/Defaults")
file(COPY_FILE "${SOURCE}" "${dir}/Defaults/${name}" ONLY_IF_DIFFERENT)
string(REPLACE "," ";" PREVIOUS "${PREVIOUS}")
if(EXISTS "${TARGET}")
  file(SHA256 "${TARGET}" installed)
  file(SHA256 "${SOURCE}" shipped)
  if(installed STREQUAL shipped OR NOT installed IN_LIST PREVIOUS)
    return()
  endif()
  message(STATUS "Replacing the earlier default configuration ${TARGET}")
endif()
file(COPY_FILE "${SOURCE}" "${TARGET}")
