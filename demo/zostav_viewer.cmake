# Lays out the demo viewer application in a folder, ready to be packed (cmake -P).
#   -DZDROJ=<demo/viewer>  -DCIEL=<output folder>  -DMODULY=<node_modules>  -DVERZIA=<x.y.z>
# The page's own script and style sheet get content-hashed names (app-<8 hex>.js,
# styl-<8 hex>.css), which the program serves as immutable, so index.html is rewritten to name
# them. The front-end libraries come from node_modules (installed by npm ci from the lock file).
foreach(v ZDROJ CIEL MODULY VERZIA)
  if(NOT DEFINED ${v})
    message(FATAL_ERROR "zostav_viewer.cmake: chýba -D${v}")
  endif()
endforeach()

file(REMOVE_RECURSE "${CIEL}")
file(MAKE_DIRECTORY "${CIEL}/vendor")

file(READ "${ZDROJ}/index.html" index)
foreach(subor app.js styl.css)
  file(SHA256 "${ZDROJ}/${subor}" hash)
  string(SUBSTRING "${hash}" 0 8 hash)
  string(REGEX REPLACE "^(.*)\\.([a-z]+)$" "\\1-${hash}.\\2" hashovany "${subor}")
  string(FIND "${index}" "\"${subor}\"" kde)
  if(kde EQUAL -1)
    message(FATAL_ERROR "zostav_viewer.cmake: index.html neodkazuje na ${subor}")
  endif()
  string(REPLACE "\"${subor}\"" "\"${hashovany}\"" index "${index}")
  configure_file("${ZDROJ}/${subor}" "${CIEL}/${hashovany}" COPYONLY)
endforeach()
file(WRITE "${CIEL}/index.html" "${index}")

configure_file("${ZDROJ}/zostava.json" "${CIEL}/zostava.json" COPYONLY)
set(PROJECT_VERSION "${VERZIA}")
configure_file("${ZDROJ}/_build.json.in" "${CIEL}/_build.json" @ONLY)

configure_file("${MODULY}/fzstd/umd/index.js" "${CIEL}/vendor/fzstd.js" COPYONLY)
foreach(subor sql-wasm-browser.js sql-wasm-browser.wasm)
  configure_file("${MODULY}/sql.js/dist/${subor}" "${CIEL}/vendor/${subor}" COPYONLY)
endforeach()
