# One user password check: the stored hash at the iteration count new users get, beside OpenSSL's
# PBKDF2 called directly, and a check the cache answers.
qn_bench(NAME password SOURCES PasswordBench.cpp LIBS qn_recorder_auth OpenSSL::Crypto)
