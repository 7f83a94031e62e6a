# The parameter vocabulary: codes with their names, labels and help, the value map and its number
# texts, capabilities with their builders and old-archive keys, and resolutions.
qn_test(NAME model_params LABELS model
        SOURCES ParamNameTest.cpp ParamValueMapTest.cpp CapabilityTest.cpp ResolutionTest.cpp
        LIBS qn_container)
