# ot_embed_files(OUT_VAR NAMESPACE ns FUNCTION name BASE dir [FILES rel/path ...] [TABLE])
#
# Carries files inside the program. Without TABLE the generated source defines
#   std::optional<std::string_view> ns::name(std::string_view relative_path);
# which returns a file's bytes by its path relative to BASE ("examples/a.html"), or nullopt.
# With TABLE it defines
#   const ot::embedfs::Table& ns::name();
# the read-only tree of the files (base/embedfs), and the library must link ot::embedfs.
# Without FILES every file under BASE is carried (hidden files included), found again whenever
# the build is configured. OUT_VAR receives the generated source for the library's SOURCES; it
# is regenerated when a file changes.
function(ot_embed_files out_var)
  cmake_parse_arguments(ARG "TABLE" "NAMESPACE;FUNCTION;BASE" "FILES" ${ARGN})
  set(output ${CMAKE_CURRENT_BINARY_DIR}/${out_var}.cpp)
  set(files ${ARG_FILES})
  if(NOT files)
    file(GLOB_RECURSE files CONFIGURE_DEPENDS LIST_DIRECTORIES false RELATIVE ${ARG_BASE} ${ARG_BASE}/*)
  endif()
  list(SORT files)
  set(inputs)
  foreach(f ${files})
    list(APPEND inputs ${ARG_BASE}/${f})
  endforeach()
  string(REPLACE ";" "," files_arg "${files}")
  set(mode lookup)
  if(ARG_TABLE)
    set(mode table)
  endif()
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DOUTPUT=${output} -DNAMESPACE=${ARG_NAMESPACE} -DFUNCTION=${ARG_FUNCTION}
            -DBASE=${ARG_BASE} "-DFILES=${files_arg}" -DMODE=${mode} -P ${PROJECT_SOURCE_DIR}/cmake/EmbedFiles.cmake
    DEPENDS ${inputs} ${PROJECT_SOURCE_DIR}/cmake/EmbedFiles.cmake
    COMMENT "Embedding ${out_var}")
  set(${out_var} ${output} PARENT_SCOPE)
endfunction()
