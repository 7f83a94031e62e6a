// The archive form of the model tree, the recorder's configuration file "qnnvr.config": a
// Boost.Serialization binary archive of the root AutoContainer. What the file fixes is the class
// versions below and the member order of each class:
//   AutoContainer (0): the members of the container it holds, written in place (no class or
//                      pointer record of the container itself); nothing when it holds null
//   Container (0):     parameters, children (pointers), resolutions, named children (type as int
//                      to pointer), capabilities
//   ParamValueMap (0): code (int) to text, every code
//   Resolution (0):    width, height, command text
//   CapabilityList (1): key to capability (version 0 lists are re-keyed on loading)
//   Capability (0):    kind (int), default number, default text, flags, values, labels
// Children and named children are pointers, so a container reached twice is stored once.
#pragma once

#include <iosfwd>

#include <boost/serialization/version.hpp>

#include "QNLib/Container/QNContainer.h"

BOOST_CLASS_VERSION(QNLib::AutoContainer, 0)
BOOST_CLASS_VERSION(QNLib::Container, 0)
BOOST_CLASS_VERSION(QNLib::ParamValueMap, 0)
BOOST_CLASS_VERSION(QNLib::Resolution, 0)
BOOST_CLASS_VERSION(QNLib::CapabilityList, 1)
BOOST_CLASS_VERSION(QNLib::Capability, 0)

namespace QNLib {

// Writes root with a binary output archive on out (the archive header first). Equivalent to
// `boost::archive::binary_oarchive(out) << root`. Errors of the stream or the library are thrown.
void saveContainerArchive(std::ostream& out, const AutoContainer& root);

// Reads an archive written by saveContainerArchive into the container that root already holds
// (the caller makes a fresh one), as `boost::archive::binary_iarchive(in) >> root` does. After
// loading, every child and named child has its parent link; each plain child holds one reference
// more than its parent's (kept for callers that hold loaded containers past their removal); each
// container is bound to the device type its own DeviceType names; capability lists of class
// version 0 get their keys upgraded.
//
// A damaged or truncated archive throws the library's exception (boost::archive::archive_exception,
// or std::exception for a failed allocation). The containers the load made are then freed, and
// root's own members are as they were before the call; nothing else is changed. The same holds
// for `ia >> root` on an archive of our own; never call delete_created_pointers on it.
void loadContainerArchive(std::istream& in, AutoContainer& root);

}  // namespace QNLib
