# The device API: request templates, request words, the base type's answers, the seed types,
# the registry and the start-up registration (a program of its own, so its first calls are the
# first uses of the registry).
qn_test(NAME devices_api LABELS devices
        SOURCES HttpApiRequestTest.cpp BaseHttpApiTest.cpp
        LIBS qn_devices)
qn_test(NAME devices_registry LABELS devices
        SOURCES DeviceApiFactoryTest.cpp
        LIBS qn_devices qn_devices_registration)
qn_test(NAME devices_registration LABELS devices
        SOURCES DeviceTypeRegistrationTest.cpp
        LIBS qn_devices qn_devices_registration)
# The registry as created, in a program that never runs the start-up registration (which would
# change the counts), and the local item types with the computer's own camera type.
qn_test(NAME devices_registry_seeds LABELS devices SOURCES RegistrySeedsTest.cpp LIBS qn_devices)
qn_test(NAME devices_local_items LABELS devices SOURCES LocalItemsTest.cpp
        LIBS qn_devices qn_devices_registration)
