# The model tree: containers, request templates, the archive and the JSON form.
qn_test(model_container LABELS model
        SOURCES ContainerTest.cpp
        LIBS qn_container qn_devices)
qn_test(model_templates LABELS model
        SOURCES TemplateTest.cpp
        LIBS qn_container qn_devices)
