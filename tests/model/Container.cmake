# The model tree: containers, request templates, the archive and the JSON form.
qn_test(model_container LABELS model
        SOURCES ContainerTest.cpp
        LIBS qn_container qn_devices)
qn_test(model_templates LABELS model
        SOURCES TemplateTest.cpp
        LIBS qn_container qn_devices)
qn_test(model_archive LABELS model
        SOURCES ArchiveTest.cpp
        LIBS qn_container qn_devices)
qn_test(model_archive_damage LABELS model
        SOURCES ArchiveDamageTest.cpp
        LIBS qn_container qn_devices)
qn_test(model_json LABELS model
        SOURCES JsonTest.cpp
        LIBS qn_container qn_devices)
qn_test(model_json_hostile_peers LABELS model
        SOURCES JsonHostileTest.cpp
        LIBS qn_container qn_http_loader_testsupport)
