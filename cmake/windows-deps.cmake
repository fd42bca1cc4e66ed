# Header-only libraries of the build machine for the Windows build. Only
# their own headers are put on the include path (a folder of links), never
# all of /usr/include, whose system headers are not the target's.
set(DORVEX_HOST_HEADERS ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${DORVEX_HOST_HEADERS})
foreach(entry nlohmann asio asio.hpp)
  if(NOT EXISTS /usr/include/${entry})
    message(FATAL_ERROR "/usr/include/${entry} is missing: run scripts/setup.sh")
  endif()
  if(NOT EXISTS ${DORVEX_HOST_HEADERS}/${entry})
    file(CREATE_LINK /usr/include/${entry} ${DORVEX_HOST_HEADERS}/${entry} SYMBOLIC)
  endif()
endforeach()

add_library(dorvex_host_headers INTERFACE)
target_include_directories(dorvex_host_headers SYSTEM INTERFACE ${DORVEX_HOST_HEADERS})
add_library(nlohmann_json::nlohmann_json ALIAS dorvex_host_headers)
