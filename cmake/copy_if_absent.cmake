# Copies SRC (a folder or a file) to DST only when DST does not exist yet: what is there belongs to the
# user.
if(NOT EXISTS "${DST}")
  if(IS_DIRECTORY "${SRC}")
    file(COPY "${SRC}/" DESTINATION "${DST}")
  else()
    get_filename_component(dir "${DST}" DIRECTORY)
    file(COPY "${SRC}" DESTINATION "${dir}")
  endif()
endif()
