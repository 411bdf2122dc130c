# Checks that each package README names the project packages its code includes, and no others.
#
#   cmake -DROOT=<source folder> -P cmake/CheckReadmeDeps.cmake
#
# A package is a folder under base/, core/, data/, platform/, manage/, runtime/, endpoints/ or agentics/ with a README.md. Its dependencies are the folders of
# the project headers (`#include "base/..."`, `#include "core/..."`) that its own sources include,
# test files left out (a name containing "test": tests may link more than the library). A header
# in a folder that is no package counts for the package above it. The README names its
# dependencies in the sentence that starts with "Depends on", each as a folder in backticks
# (`base/errors`); other words there (libraries, explanations) are ignored.
#
# Dependencies run one way: no package reaches itself through the packages its code includes,
# and a package's tests include no package of another top folder that depends on it (the
# layers stay layers; inside one top folder a test may build its input with a package above,
# as the compiler's stages read their scenarios through the loader). Fails listing every
# mismatch and every cycle.
cmake_minimum_required(VERSION 3.25)

if(NOT ROOT)
  message(FATAL_ERROR "usage: cmake -DROOT=<source folder> -P CheckReadmeDeps.cmake")
endif()

file(GLOB_RECURSE readmes RELATIVE "${ROOT}" "${ROOT}/base/*/README.md" "${ROOT}/core/*/README.md"
     "${ROOT}/data/*/README.md" "${ROOT}/platform/*/README.md" "${ROOT}/manage/*/README.md" "${ROOT}/runtime/*/README.md"
     "${ROOT}/endpoints/*/README.md" "${ROOT}/agentics/*/README.md")
list(FILTER readmes EXCLUDE REGEX "/testdata/")
list(SORT readmes)
set(packages "")
foreach(readme IN LISTS readmes)
  get_filename_component(dir "${readme}" DIRECTORY)
  list(APPEND packages "${dir}")
endforeach()

# The package a header folder belongs to: the folder itself or its nearest package ancestor.
function(owning_package folder out)
  set(${out} "" PARENT_SCOPE)
  while(folder)
    if(folder IN_LIST packages)
      set(${out} "${folder}" PARENT_SCOPE)
      return()
    endif()
    get_filename_component(folder "${folder}" DIRECTORY)
  endwhile()
endfunction()

# The packages other than `package` whose headers `sources` include, into `out`; a header in no
# package folder is a problem.
function(packages_included package sources out)
  set(found "")
  foreach(source IN LISTS sources)
    file(STRINGS "${source}" lines REGEX "^[ \t]*#[ \t]*include[ \t]+\"(base|core|data|platform|manage|runtime|endpoints|agentics)/")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^[^\"]*\"([^\"]*)\".*$" "\\1" header "${line}")
      get_filename_component(folder "${header}" DIRECTORY)
      owning_package("${folder}" owner)
      if(NOT owner)
        file(RELATIVE_PATH shown "${ROOT}" "${source}")
        set(problems ${problems} "${package}: ${shown} includes ${header}, which is in no package folder")
      elseif(NOT owner STREQUAL package)
        list(APPEND found "${owner}")
      endif()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES found)
  set(${out} "${found}" PARENT_SCOPE)
  set(problems "${problems}" PARENT_SCOPE)
endfunction()

set(problems "")
foreach(package IN LISTS packages)
  # What the code includes: the package's own files and those of its folders that are no
  # package of their own.
  file(GLOB_RECURSE all_sources RELATIVE "${ROOT}" "${ROOT}/${package}/*.cpp" "${ROOT}/${package}/*.h")
  set(sources "")
  set(test_sources "")
  foreach(source IN LISTS all_sources)
    get_filename_component(source_dir "${source}" DIRECTORY)
    owning_package("${source_dir}" source_owner)
    if(NOT source_owner STREQUAL package)
      continue()
    endif()
    if(source MATCHES "/[^/]*test[^/]*$")
      list(APPEND test_sources "${ROOT}/${source}")
    else()
      list(APPEND sources "${ROOT}/${source}")
    endif()
  endforeach()
  packages_included("${package}" "${sources}" included)
  packages_included("${package}" "${test_sources}" test_included)
  set("code_deps_${package}" "${included}")
  set("test_deps_${package}" "${test_included}")

  # What the README names: the sentence from "Depends on" to the first period that ends a
  # sentence (one followed by a space, a line break or the end).
  file(READ "${ROOT}/${package}/README.md" text)
  string(REGEX MATCH "Depends on([^.]|\\.[^ \n])*" sentence "${text}")
  if(NOT sentence)
    list(APPEND problems "${package}: README.md has no sentence starting with \"Depends on\"")
    continue()
  endif()
  string(REGEX MATCHALL "`(base|core|data|platform|manage|runtime|endpoints|agentics)/[A-Za-z0-9_/]+`" named "${sentence}")
  list(TRANSFORM named REPLACE "`" "")
  list(REMOVE_DUPLICATES named)

  foreach(dep IN LISTS included)
    if(NOT dep IN_LIST named)
      list(APPEND problems "${package}: includes ${dep}, which its README does not name")
    endif()
  endforeach()
  foreach(dep IN LISTS named)
    if(NOT dep IN_LIST included)
      list(APPEND problems "${package}: README names ${dep}, which its code does not include")
    endif()
  endforeach()
endforeach()

# The path of packages by which `from` reaches `to` through its code's includes ("a -> b -> c"),
# or "" when it does not.
function(dependency_path from to out)
  set(${out} "" PARENT_SCOPE)
  set(queue "${from}")
  set(seen "${from}")
  set("via_${from}" "")
  while(queue)
    list(POP_FRONT queue current)
    foreach(next IN LISTS "code_deps_${current}")
      if(next STREQUAL to)
        set(path "${to}")
        set(step "${current}")
        while(step)
          set(path "${step} -> ${path}")
          set(step "${via_${step}}")
        endwhile()
        set(${out} "${path}" PARENT_SCOPE)
        return()
      endif()
      if(NOT next IN_LIST seen)
        list(APPEND seen "${next}")
        list(APPEND queue "${next}")
        set("via_${next}" "${current}")
      endif()
    endforeach()
  endwhile()
endfunction()

foreach(package IN LISTS packages)
  dependency_path("${package}" "${package}" cycle)
  if(cycle)
    list(APPEND problems "${package}: its code reaches itself: ${cycle}")
  endif()
  string(REGEX MATCH "^[^/]+" layer "${package}")
  foreach(dep IN LISTS "test_deps_${package}")
    if(dep MATCHES "^${layer}/")
      continue()
    endif()
    dependency_path("${dep}" "${package}" upward)
    if(upward)
      list(APPEND problems "${package}: its tests include ${dep}, which depends on it: ${upward}")
    endif()
  endforeach()
endforeach()

if(problems)
  list(SORT problems)
  list(JOIN problems "\n  " report)
  message(FATAL_ERROR "package READMEs and includes disagree:\n  ${report}")
endif()
list(LENGTH packages count)
message(STATUS "${count} package READMEs agree with their includes")
