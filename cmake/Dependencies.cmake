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
add_library(duckdb_shared SHARED IMPORTED GLOBAL)
set_target_properties(duckdb_shared PROPERTIES
  IMPORTED_LOCATION "${OT_DUCKDB_DIR}/lib/libduckdb.so"
  IMPORTED_NO_SONAME ON
  INTERFACE_INCLUDE_DIRECTORIES "${OT_DUCKDB_DIR}/include")
# Programs and tests find the library through an rpath to the cache folder.
set(CMAKE_BUILD_RPATH "${OT_DUCKDB_DIR}/lib")
set(CMAKE_INSTALL_RPATH "${OT_DUCKDB_DIR}/lib")

# Zip archives (fsutil).
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)

# Regular expressions (slugs and other patterns written for a linear-time engine).
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)

# PostgreSQL's client library (data/pg).
pkg_check_modules(LIBPQ REQUIRED IMPORTED_TARGET libpq)
