# The reader of stored user password texts, which hand-edited and imported configurations feed.
qn_fuzz(NAME stored_hash LABELS recorder SOURCES stored_hash_fuzz.cpp LIBS qn_recorder_auth qn_container_string)
