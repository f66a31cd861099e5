# Profile-guided optimisation of the release build (GCC), in two stages within one build:
#   1. pgo-vzor/: the program, the test plug-in and the training driver built with counters
#      (-fprofile-generate), from the same sources and settings as this build;
#   2. the training run (tools/pgo-trening) drives that program for a few seconds and stops it;
#      its counters land in pgo-profil/;
#   3. every object of this build is compiled with them (-fprofile-use): the hot paths get their
#      calls inlined, their branches laid out straight and the code they skip moved aside, so the
#      program runs fewer instructions and misses the instruction cache less. Code the training
#      did not run is compiled as without a profile (-fprofile-partial-training).
# A source change builds stage 1 again (incrementally), trains again, and then recompiles all of
# this build. -DZV_PGO=OFF builds without it.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  message(FATAL_ERROR "ZV_PGO needs GCC (the profile options are GCC's); configure with -DZV_PGO=OFF")
endif()
include(ExternalProject)

set(zv_pgo_vzor ${PROJECT_BINARY_DIR}/pgo-vzor)
set(zv_pgo_profil ${PROJECT_BINARY_DIR}/pgo-profil)
set(zv_pgo_hotovo ${PROJECT_BINARY_DIR}/pgo-profil.hotovo)
# The counters are named after the objects relative to each stage's build folder
# (-fprofile-prefix-path), so the two stages find the same names. Their updates are atomic where
# the processor can: the program's workers count on several threads at once.
set(zv_pgo_generuj
    "-fprofile-generate=${zv_pgo_profil} -fprofile-update=prefer-atomic -fprofile-prefix-path=${zv_pgo_vzor}")

# Stage 1 gets this build's settings (the ZV_ cache variables: the same code is compiled), and
# only what the training runs.
set(zv_pgo_nastavenia)
get_cmake_property(premenne CACHE_VARIABLES)
foreach(v IN LISTS premenne)
  if(v MATCHES "^ZV_" AND NOT v MATCHES "^ZV_(PGO|TESTY|BENCH|FUZZ)$")
    get_property(typ CACHE ${v} PROPERTY TYPE)
    # The initial cache is a script: its backslashes would be read as escapes once more.
    string(REPLACE "\\" "\\\\" hodnota "${${v}}")
    list(APPEND zv_pgo_nastavenia "-D${v}:${typ}=${hodnota}")
  endif()
endforeach()

ExternalProject_Add(zv_pgo_vzor
  SOURCE_DIR ${PROJECT_SOURCE_DIR}
  BINARY_DIR ${zv_pgo_vzor}
  CMAKE_GENERATOR ${CMAKE_GENERATOR}
  CMAKE_CACHE_ARGS
    "-DCMAKE_BUILD_TYPE:STRING=${CMAKE_BUILD_TYPE}"
    "-DCMAKE_C_COMPILER:FILEPATH=${CMAKE_C_COMPILER}"
    "-DCMAKE_CXX_COMPILER:FILEPATH=${CMAKE_CXX_COMPILER}"
    "-DCMAKE_C_FLAGS:STRING=${CMAKE_C_FLAGS} ${zv_pgo_generuj}"
    "-DCMAKE_CXX_FLAGS:STRING=${CMAKE_CXX_FLAGS} ${zv_pgo_generuj}"
    -DZV_PGO:BOOL=OFF
    -DZV_TESTY:BOOL=OFF
    -DZV_BENCH:BOOL=OFF
    -DZV_FUZZ:BOOL=OFF
    ${zv_pgo_nastavenia}
  BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --target zorvan3d_program zv-test-plugin zv-pgo-trening
  BUILD_ALWAYS TRUE
  BUILD_BYPRODUCTS ${zv_pgo_vzor}/zorvan3d ${zv_pgo_vzor}/zv-test-plugin ${zv_pgo_vzor}/zv-pgo-trening
  INSTALL_COMMAND ""
  USES_TERMINAL_CONFIGURE TRUE
  USES_TERMINAL_BUILD TRUE)

add_custom_command(OUTPUT ${zv_pgo_hotovo}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${zv_pgo_profil} ${zv_pgo_hotovo}
  COMMAND ${zv_pgo_vzor}/zv-pgo-trening ${zv_pgo_vzor}/zorvan3d ${zv_pgo_vzor}/zv-test-plugin
          ${PROJECT_BINARY_DIR}/pgo-beh 5
  COMMAND ${CMAKE_COMMAND} -E touch ${zv_pgo_hotovo}
  DEPENDS zv_pgo_vzor ${zv_pgo_vzor}/zorvan3d ${zv_pgo_vzor}/zv-test-plugin ${zv_pgo_vzor}/zv-pgo-trening
  COMMENT "Training run of the program built with counters (profile-guided optimisation)"
  USES_TERMINAL)
add_custom_target(zv_pgo_profil DEPENDS ${zv_pgo_hotovo})

# A source generated into the build folder has another path in each stage, which GCC reads as a
# changed function: its profile is left unused (-Wno-coverage-mismatch) instead of failing.
add_compile_options(-fprofile-use=${zv_pgo_profil} -fprofile-partial-training
                    -fprofile-prefix-path=${PROJECT_BINARY_DIR} -Wno-missing-profile
                    -Wno-coverage-mismatch)

# Every object of this build waits for the profile and is compiled again when a new one comes.
# Called once all targets exist.
function(zv_pgo_na_profile adresar)
  get_property(ciele DIRECTORY ${adresar} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(ciel IN LISTS ciele)
    get_target_property(typ ${ciel} TYPE)
    if(typ MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
      add_dependencies(${ciel} zv_pgo_profil)
      get_target_property(zdroje ${ciel} SOURCES)
      if(zdroje)
        set_property(SOURCE ${zdroje} TARGET_DIRECTORY ${ciel} APPEND PROPERTY OBJECT_DEPENDS ${zv_pgo_hotovo})
      endif()
    endif()
  endforeach()
  get_property(podadresare DIRECTORY ${adresar} PROPERTY SUBDIRECTORIES)
  foreach(p IN LISTS podadresare)
    zv_pgo_na_profile(${p})
  endforeach()
endfunction()
