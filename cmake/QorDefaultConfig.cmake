# Installs a default configuration file into the program folder when the folder has none:
#   cmake -DSOURCE=<default file> -DTARGET=<file in the program folder> -P QorDefaultConfig.cmake
# A file already there (the user's configuration) is never replaced. The shipped file is also
# kept, always up to date, in the "Defaults" folder beside the target: the kernel starts a
# program folder that lacks the file from that copy.
get_filename_component(dir "${TARGET}" DIRECTORY)
get_filename_component(name "${TARGET}" NAME)
file(MAKE_DIRECTORY "${dir}/Defaults")
file(COPY_FILE "${SOURCE}" "${dir}/Defaults/${name}" ONLY_IF_DIFFERENT)
if(NOT EXISTS "${TARGET}")
  file(COPY_FILE "${SOURCE}" "${TARGET}")
endif()
