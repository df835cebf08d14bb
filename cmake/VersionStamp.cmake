# Stamps the product version into a program file.
#
# The version lives in its own ELF section (".lumbra_version") as the two
# 32-bit words of a fixed version record: major<<16|minor and build<<16|revision.
# src/platform/program_version.cpp reads the section back from the file, the way
# the design reads a version resource; a file without the section has no version.
function(lumbra_stamp_version target)
  set(major ${PROJECT_VERSION_MAJOR})
  set(minor ${PROJECT_VERSION_MINOR})
  set(build ${PROJECT_VERSION_PATCH})
  set(revision ${PROJECT_VERSION_TWEAK})
  if(ARGC GREATER 1)
    string(REPLACE "." ";" parts "${ARGV1}")
    list(GET parts 0 major)
    list(GET parts 1 minor)
    list(GET parts 2 build)
    list(GET parts 3 revision)
  endif()
  if(revision STREQUAL "")
    set(revision 0)
  endif()
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_version_stamp.cpp)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/version_stamp.cpp.in ${out} @ONLY)
  target_sources(${target} PRIVATE ${out})
endfunction()
