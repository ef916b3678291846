# Copies SRC to DST only when DST does not exist yet.
if(NOT EXISTS "${DST}")
  file(COPY "${SRC}/" DESTINATION "${DST}")
endif()
