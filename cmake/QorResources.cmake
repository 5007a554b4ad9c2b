# Module resources: files embedded into a module's binary.
#
#   qor_embed_files(<target> <file>...)
#
# Embeds the files (paths relative to the calling folder) into <target>. The module's resource
# source (QOR_MODULE_RESOURCES / QOR_PROGRAM_RESOURCES) then names them by that relative path, e.g.
# `.file = "toolbar.bmp"`. Several calls for one target add up. The embedded table is private to the
# module (hidden symbol), so modules loaded side by side never see each other's files.

set(QOR_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/QorEmbedFiles.cmake)

function(qor_embed_files target)
  if(NOT TARGET ${target})
    message(FATAL_ERROR "qor_embed_files: no target ${target}")
  endif()
  foreach(f ${ARGN})
    if(IS_ABSOLUTE ${f})
      set(abs ${f})
      file(RELATIVE_PATH rel ${CMAKE_CURRENT_SOURCE_DIR} ${f})
    else()
      set(abs ${CMAKE_CURRENT_SOURCE_DIR}/${f})
      set(rel ${f})
    endif()
    if(NOT EXISTS ${abs})
      message(FATAL_ERROR "qor_embed_files(${target}): missing file ${abs}")
    endif()
    set_property(TARGET ${target} APPEND PROPERTY QOR_EMBED_NAMES ${rel})
    set_property(TARGET ${target} APPEND PROPERTY QOR_EMBED_PATHS ${abs})
  endforeach()
  get_property(done TARGET ${target} PROPERTY QOR_EMBED_SOURCE)
  if(done)
    return()
  endif()
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_embedded_files.cpp)
  set_property(TARGET ${target} PROPERTY QOR_EMBED_SOURCE ${out})
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND}
            "-DQOR_OUTPUT=${out}"
            "-DQOR_NAMES=$<JOIN:$<TARGET_PROPERTY:${target},QOR_EMBED_NAMES>,|>"
            "-DQOR_PATHS=$<JOIN:$<TARGET_PROPERTY:${target},QOR_EMBED_PATHS>,|>"
            -P ${QOR_EMBED_SCRIPT}
    DEPENDS $<TARGET_PROPERTY:${target},QOR_EMBED_PATHS> ${QOR_EMBED_SCRIPT}
    COMMENT "Embedding files into ${target}"
    VERBATIM)
  target_sources(${target} PRIVATE ${out})
  target_compile_definitions(${target} PRIVATE QOR_HAS_EMBEDDED_FILES=1)
endfunction()
