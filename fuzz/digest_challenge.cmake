# Digest answers to challenge lines as a camera sends them.
qn_fuzz(NAME digest_challenge LABELS http SOURCES digest_challenge_fuzz.cpp LIBS qn_network_client_urlloader)
