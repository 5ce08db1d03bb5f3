# ACPI fixtures for the host tests: every tests/fixtures/*.asl (ASL source)
# and tests/fixtures/*.dsl (iasl data-table source, e.g. FADTs) is compiled
# with iasl at build time.
#
#   include(cmake/AslFixtures.cmake)
#   add_asl_fixtures(<target-name> <out-dir>)
#
# produces <out-dir>/<name>.aml for each fixture (dsdt_ganv.asl ->
# dsdt_ganv.aml, facp_v5.dsl -> facp_v5.aml) and a custom target
# <target-name> that depends on all of them (add_dependencies() a test on it).
# The list of outputs is left in ${<target-name>_FILES} in the caller's scope
# and <out-dir> in the target property ASL_FIXTURE_DIR.
#
# iasl exits 0 on warnings and remarks and non-zero on errors, so warnings
# are shown in the build log without failing it while any error fails the
# build. The old .aml is deleted first: iasl writes nothing on error, and a
# stale table must never survive a failed compile.

find_program(IASL_EXECUTABLE iasl)

function(add_asl_fixtures target_name out_dir)
  if(NOT IASL_EXECUTABLE)
    message(FATAL_ERROR "add_asl_fixtures: iasl not found (Debian package acpica-tools)")
  endif()
  file(GLOB fixture_sources CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/tests/fixtures/*.asl
    ${PROJECT_SOURCE_DIR}/tests/fixtures/*.dsl)
  list(SORT fixture_sources)
  if(NOT fixture_sources)
    message(FATAL_ERROR "add_asl_fixtures: no .asl/.dsl files in tests/fixtures")
  endif()

  file(MAKE_DIRECTORY ${out_dir})
  set(outputs)
  set(seen)
  foreach(src IN LISTS fixture_sources)
    get_filename_component(name ${src} NAME_WE)
    if(name IN_LIST seen)
      message(FATAL_ERROR "add_asl_fixtures: two fixtures compile to ${name}.aml")
    endif()
    list(APPEND seen ${name})
    set(aml ${out_dir}/${name}.aml)
    add_custom_command(
      OUTPUT ${aml}
      COMMAND ${CMAKE_COMMAND} -E rm -f ${aml}
      COMMAND ${IASL_EXECUTABLE} -vs -vi -p ${out_dir}/${name} ${src}
      DEPENDS ${src}
      COMMENT "iasl ${name}"
      VERBATIM)
    list(APPEND outputs ${aml})
  endforeach()

  add_custom_target(${target_name} ALL DEPENDS ${outputs})
  set_target_properties(${target_name} PROPERTIES ASL_FIXTURE_DIR ${out_dir})
  set(${target_name}_FILES ${outputs} PARENT_SCOPE)
endfunction()
