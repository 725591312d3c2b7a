# What Windows reads from a program's file: its version record, icon and manifest
# (resources/NAME.rc), and in its header the oldest Windows it runs on.
#   codavel_windows_program(TARGET NAME [DPI_AWARE])
# NAME is the file name without .exe; DPI_AWARE declares per-monitor DPI awareness, for a
# program without Qt (Qt sets it itself at start, and a manifest that set it first would make
# Qt's call fail).
function(codavel_windows_program target name)
  cmake_parse_arguments(PARSE_ARGV 2 arg "DPI_AWARE" "" "")
  set(CODAVEL_MANIFEST_FILE ${name}.exe)
  set(CODAVEL_MANIFEST_NAME ${name})
  set(CODAVEL_MANIFEST_DPI "")
  if(arg_DPI_AWARE)
    string(CONCAT CODAVEL_MANIFEST_DPI
      "\n      <dpiAware xmlns=\"http://schemas.microsoft.com/SMI/2005/WindowsSettings\">true/pm</dpiAware>"
      "\n      <dpiAwareness xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">PerMonitorV2</dpiAwareness>")
  endif()
  set(dir ${CMAKE_BINARY_DIR}/manifests/${name})
  configure_file(${PROJECT_SOURCE_DIR}/resources/program.manifest.in ${dir}/${name}.manifest @ONLY)
  # The .rc stays beside the icon, which windres finds relative to it; the manifest and the
  # version record are found through the include path.
  set(rc ${PROJECT_SOURCE_DIR}/resources/${name}.rc)
  target_sources(${target} PRIVATE ${rc})
  set_property(SOURCE ${rc} APPEND PROPERTY INCLUDE_DIRECTORIES ${dir} ${CODAVEL_GENERATED_DIR})
  set_property(SOURCE ${rc} APPEND PROPERTY OBJECT_DEPENDS
    ${dir}/${name}.manifest ${CODAVEL_GENERATED_DIR}/version.rc
    ${PROJECT_SOURCE_DIR}/resources/icons/codavel.ico)
  # Qt 6 needs Windows 10; with 10.0 in the header an older system says so instead of failing
  # in the loader.
  target_link_options(${target} PRIVATE
    -Wl,--major-subsystem-version,10 -Wl,--minor-subsystem-version,0
    -Wl,--major-os-version,10 -Wl,--minor-os-version,0)
endfunction()
