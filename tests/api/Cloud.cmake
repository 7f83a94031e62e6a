# The cloud link's branches in the recorder, through a scripted link (ScriptedCloudLink.h).
qn_test(NAME api_cloud_link LABELS api SOURCES CloudLinkTest.cpp LIBS qn_api_testsupport)
# The cloud, pairing and home-link resources: curl over HTTPS, a scripted link, the handlers alone.
qn_test(NAME api_cloud LABELS api TIMEOUT 600 SOURCES CloudApiTest.cpp LIBS qn_api_testsupport)
