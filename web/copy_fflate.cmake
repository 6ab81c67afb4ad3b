# Copies fflate's browser build (FFLATE, from node_modules) to OUTPUT, with
# its MIT licence beside it, or says how to install it: the page's .zip is
# made with it.
if(NOT EXISTS "${FFLATE}")
  message(FATAL_ERROR "fflate is missing: run 'PUPPETEER_SKIP_DOWNLOAD=1 npm ci' in web/")
endif()
file(COPY_FILE "${FFLATE}" "${OUTPUT}")
get_filename_component(package "${FFLATE}" DIRECTORY)
get_filename_component(package "${package}" DIRECTORY)
get_filename_component(folder "${OUTPUT}" DIRECTORY)
file(COPY_FILE "${package}/LICENSE" "${folder}/fflate-LICENSE.txt")
