# Times and the viewer's date tools; the expected values come from Python's datetime.
qn_test(model_time LABELS model SOURCES TimeTest.cpp TimeReference.cpp LIBS qn_util)
qn_test(model_objc_tools LABELS model SOURCES ObjCToolsTest.cpp TimeReference.cpp LIBS viewer_classes_objc qn_util)
