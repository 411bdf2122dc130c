# Libraries from the machine's packages, and DuckDB from the setup script's cache folder.
find_package(PkgConfig REQUIRED)
find_package(fmt REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(nlohmann_json REQUIRED)
pkg_check_modules(YAML REQUIRED IMPORTED_TARGET yaml-0.1)

set(OT_DUCKDB_DIR "${OT_DEPS_DIR}/duckdb")
if(NOT EXISTS "${OT_DUCKDB_DIR}/lib/libduckdb.so" OR NOT EXISTS "${OT_DUCKDB_DIR}/include/duckdb.h")
  message(FATAL_ERROR "DuckDB not found in ${OT_DUCKDB_DIR}; run scripts/setup first")
endif()
# The cache folder lies in the home of whoever ran the setup, which other users may not enter:
# the library is copied into the build, and programs and tests find it through an rpath relative
# to their own folder, so they run for every user who can read the build. The copy is replaced by
# a rename, never rewritten under a program that has it mapped.
set(OT_DUCKDB_LIBRARY "${CMAKE_BINARY_DIR}/lib/libduckdb.so")
# A library the setup installs anew configures the build again, which copies it.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${OT_DUCKDB_DIR}/lib/libduckdb.so")
file(SHA256 "${OT_DUCKDB_DIR}/lib/libduckdb.so" ot_duckdb_fetched)
set(ot_duckdb_copied "")
if(EXISTS "${OT_DUCKDB_LIBRARY}")
  file(SHA256 "${OT_DUCKDB_LIBRARY}" ot_duckdb_copied)
endif()
if(NOT ot_duckdb_copied STREQUAL ot_duckdb_fetched)
  file(MAKE_DIRECTORY "${CMAKE_BINARY_DIR}/lib")
  file(COPY_FILE "${OT_DUCKDB_DIR}/lib/libduckdb.so" "${OT_DUCKDB_LIBRARY}.part")
  file(RENAME "${OT_DUCKDB_LIBRARY}.part" "${OT_DUCKDB_LIBRARY}")
endif()
add_library(duckdb_shared SHARED IMPORTED GLOBAL)
set_target_properties(duckdb_shared PROPERTIES
  IMPORTED_LOCATION "${OT_DUCKDB_LIBRARY}"
  IMPORTED_NO_SONAME ON
  INTERFACE_INCLUDE_DIRECTORIES "${OT_DUCKDB_DIR}/include")
set(CMAKE_BUILD_RPATH_USE_ORIGIN ON)

# Zip archives (fsutil).
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)

# Regular expressions (slugs and other patterns written for a linear-time engine).
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)

# PostgreSQL's client library (data/pg).
pkg_check_modules(LIBPQ REQUIRED IMPORTED_TARGET libpq)
