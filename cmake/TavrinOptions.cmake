# Compile options shared by every target of the project.
add_library(tavrin_options INTERFACE)
target_compile_options(tavrin_options INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-align -Wunused
  -Woverloaded-virtual -Wformat=2 -Wimplicit-fallthrough)
# GCC 12 reports std::string concatenation as overlapping memcpy at -O2 and above (a known false
# positive of its -Wrestrict).
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(tavrin_options INTERFACE -Wno-restrict)
endif()
if(TAVRIN_WERROR)
  target_compile_options(tavrin_options INTERFACE -Werror)
endif()
target_include_directories(tavrin_options INTERFACE ${PROJECT_SOURCE_DIR}/src)

if(TAVRIN_SANITIZE)
  list(JOIN TAVRIN_SANITIZE "," _san)
  target_compile_options(tavrin_options INTERFACE -fsanitize=${_san} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  target_link_options(tavrin_options INTERFACE -fsanitize=${_san})
endif()

# One static library per source folder; every .cpp of the folder belongs to it.
function(tavrin_folder_library name)
  file(GLOB _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(${name} STATIC ${_srcs})
  target_link_libraries(${name} PUBLIC tavrin_options ${ARGN})
endfunction()
