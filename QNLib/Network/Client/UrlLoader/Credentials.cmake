# The credentials record, a header library of its own: the request record of
# QNLib/HttpServer/Common carries one, and this folder's loaders send that record.
qn_library(NAME credentials HEADERS Credentials.h)
