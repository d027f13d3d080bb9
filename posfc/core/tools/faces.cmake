# Included by the folders that generate a family's vtable interfaces (posfc/com).
find_package(Python3 REQUIRED COMPONENTS Interpreter)

# posfc_generate_faces(<out header> <descriptor namespace> <descriptor header> <namespace>
# <table>...): the family's vtable interfaces and their implementations (posfc/com).
function(posfc_generate_faces out desc_namespace desc_header namespace)
  get_filename_component(dir ${CMAKE_CURRENT_FUNCTION_LIST_DIR} DIRECTORY)
  add_custom_command(
    OUTPUT ${out}
    COMMAND Python3::Interpreter ${dir}/tools/gen_core.py faces ${dir}/data/tags.txt
            ${dir}/data/enums.txt ${desc_namespace} ${desc_header} ${namespace} ${out} ${ARGN}
    DEPENDS ${dir}/tools/gen_core.py ${dir}/data/tags.txt ${dir}/data/enums.txt ${ARGN}
    COMMENT "Generating ${out}"
    VERBATIM)
endfunction()
