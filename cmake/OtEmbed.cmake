# ot_embed_files(OUT_VAR NAMESPACE ns FUNCTION name BASE dir FILES rel/path ...)
#
# Carries files inside the program: generates a source defining
#   std::optional<std::string_view> ns::name(std::string_view relative_path);
# which returns a file's bytes by its path relative to BASE ("examples/a.html"), or nullopt.
# OUT_VAR receives the generated source for the library's SOURCES; it is regenerated when a
# file changes.
function(ot_embed_files out_var)
  cmake_parse_arguments(ARG "" "NAMESPACE;FUNCTION;BASE" "FILES" ${ARGN})
  set(output ${CMAKE_CURRENT_BINARY_DIR}/${out_var}.cpp)
  set(inputs)
  foreach(f ${ARG_FILES})
    list(APPEND inputs ${ARG_BASE}/${f})
  endforeach()
  string(REPLACE ";" "," files_arg "${ARG_FILES}")
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DOUTPUT=${output} -DNAMESPACE=${ARG_NAMESPACE} -DFUNCTION=${ARG_FUNCTION}
            -DBASE=${ARG_BASE} "-DFILES=${files_arg}" -P ${PROJECT_SOURCE_DIR}/cmake/EmbedFiles.cmake
    DEPENDS ${inputs} ${PROJECT_SOURCE_DIR}/cmake/EmbedFiles.cmake
    COMMENT "Embedding ${out_var}")
  set(${out_var} ${output} PARENT_SCOPE)
endfunction()
