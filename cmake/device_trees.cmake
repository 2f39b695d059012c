# Device trees written by dtc at build time, for the device tree reader's tests and fuzz seeds.
include_guard(GLOBAL)
find_program(NQ_DTC dtc REQUIRED)

# nq_device_trees(TARGET DIR SOURCE...): DIR/NAME.dtb from each NAME.dts, built by TARGET.
function(nq_device_trees target dir)
  file(MAKE_DIRECTORY ${dir})
  set(out)
  foreach(src ${ARGN})
    get_filename_component(name ${src} NAME_WE)
    add_custom_command(OUTPUT ${dir}/${name}.dtb
      COMMAND ${NQ_DTC} -q -I dts -O dtb -o ${dir}/${name}.dtb ${src}
      DEPENDS ${src} COMMENT "Device tree ${name}.dtb")
    list(APPEND out ${dir}/${name}.dtb)
  endforeach()
  add_custom_target(${target} ALL DEPENDS ${out})
endfunction()
