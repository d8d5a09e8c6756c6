# The application's version, identifier, names and URL scheme, read from config/app.json before the project is declared, so the
# project, the install folders and the program (base/app_identity.hpp) all take them from there.
get_filename_component(CORVANE_APP_JSON ${CMAKE_CURRENT_LIST_DIR}/../config/app.json ABSOLUTE)
file(READ ${CORVANE_APP_JSON} corvane_app_json)
string(JSON CORVANE_APP_VERSION GET "${corvane_app_json}" version)
string(JSON CORVANE_APP_IDENTIFIER GET "${corvane_app_json}" identifier)
string(JSON CORVANE_APP_PRODUCT_NAME GET "${corvane_app_json}" productName)
string(JSON CORVANE_APP_PACKAGE_NAME GET "${corvane_app_json}" packageName)
string(JSON CORVANE_APP_SCHEME GET "${corvane_app_json}" deepLink schemes 0)
unset(corvane_app_json)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CORVANE_APP_JSON})

# corvane_write_app_identity(): the definitions of base/app_identity.hpp, under the build's generated/ folder.
function(corvane_write_app_identity)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/app_identity.cpp.in ${PROJECT_BINARY_DIR}/generated/app_identity.cpp @ONLY)
endfunction()
