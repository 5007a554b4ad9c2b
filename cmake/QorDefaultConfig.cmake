# Installs a default configuration file into the program folder when the folder has none:
#   cmake -DSOURCE=<default file> -DTARGET=<file in the program folder> -P QorDefaultConfig.cmake
# A file already there (the user's configuration) is never replaced.
if(NOT EXISTS "${TARGET}")
  get_filename_component(dir "${TARGET}" DIRECTORY)
  file(MAKE_DIRECTORY "${dir}")
  file(COPY_FILE "${SOURCE}" "${TARGET}")
endif()
