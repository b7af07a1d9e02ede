# Sources of the data layer.
set(_d ${CMAKE_CURRENT_LIST_DIR})
target_sources(cfdata PRIVATE
  ${_d}/cfvariant.h ${_d}/cfvariant_p.h ${_d}/cfvariant.cpp
  ${_d}/fielddef.h ${_d}/fielddef.cpp
  ${_d}/filterexpr_p.h ${_d}/filterexpr.cpp
  ${_d}/recordset.h ${_d}/recordset_p.h ${_d}/recordset.cpp
  ${_d}/dataset.h ${_d}/dataset.cpp
  ${_d}/rowsetxml.h ${_d}/rowsetxml.cpp
  ${_d}/xmltext.h ${_d}/xmltext.cpp
  ${_d}/XlsxReader.h ${_d}/XlsxReader.cpp)
unset(_d)
# Calls between the layer's own exported functions may be inlined (they are never interposed).
target_compile_options(cfdata PRIVATE -fno-semantic-interposition)
