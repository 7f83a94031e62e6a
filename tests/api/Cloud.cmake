# The cloud link's branches in the recorder, through a scripted link (ScriptedCloudLink.h).
qn_test(NAME api_cloud_link LABELS api SOURCES CloudLinkTest.cpp LIBS qn_api_testsupport)
