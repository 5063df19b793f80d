# The one place the version is set is the VERSION file at the top of the
# tree; the whole build and the tool's own build (cmake -S repack) read it
# here, before their project() calls.
get_filename_component(repack_version_file ${CMAKE_CURRENT_LIST_DIR}/../VERSION ABSOLUTE)
file(STRINGS ${repack_version_file} REPACK_GUI_VERSION LIMIT_COUNT 1)
if(NOT REPACK_GUI_VERSION MATCHES "^[0-9]+\\.[0-9]+\\.[0-9]+$")
  message(FATAL_ERROR "${repack_version_file}: expected a version such as 1.2.3, found \"${REPACK_GUI_VERSION}\"")
endif()
# A changed VERSION file configures the build again.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${repack_version_file})
