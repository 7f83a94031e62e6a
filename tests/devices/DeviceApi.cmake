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
