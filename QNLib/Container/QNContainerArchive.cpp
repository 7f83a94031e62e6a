// The binary archive of the model tree: the serialisation of each stored class, the fix-ups after
// loading, and the clean-up when a damaged archive stops a load half-way.
#include "QNLib/Container/QNContainerArchive.h"

#include <algorithm>
#include <istream>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <boost/archive/binary_iarchive.hpp>
#include <boost/archive/binary_oarchive.hpp>
#include <boost/serialization/map.hpp>
#include <boost/serialization/set.hpp>
#include <boost/serialization/split_free.hpp>
#include <boost/serialization/string.hpp>
#include <boost/serialization/vector.hpp>

namespace QNLib {

// What the archive code needs of Container beyond its public interface: knowing every container
// a load made, so that a failed load can free them, and putting the root back as it was.
struct ContainerArchiveAccess {
    // The containers made so far by the load running on this thread; null outside a load.
    static thread_local std::vector<Container*>* made;

    static void noteMade(Container* container) {
        if (made) made->push_back(container);
    }

    template <class Archive>
    static void loadRoot(Archive& ar, Container& root);
};

thread_local std::vector<Container*>* ContainerArchiveAccess::made = nullptr;

}  // namespace QNLib

namespace boost::serialization {

// Containers read through pointers are built by their default constructor (a fresh UUID, which the
// stored parameters then replace) and noted for the clean-up of a failed load.
template <class Archive>
void load_construct_data(Archive&, QNLib::Container* container, const unsigned int) {
    ::new (container) QNLib::Container();
    QNLib::ContainerArchiveAccess::noteMade(container);
}

template <class Archive>
void save(Archive& ar, const QNLib::ParamValueMap& params, const unsigned int) {
    ar << params.entries();  // ParamName keys go out as int
}

template <class Archive>
void load(Archive& ar, QNLib::ParamValueMap& params, const unsigned int) {
    QNLib::ParamValueMap::Map entries;
    ar >> entries;
    params.replaceEntries(std::move(entries));
}

template <class Archive>
void serialize(Archive& ar, QNLib::Resolution& resolution, const unsigned int) {
    ar& resolution.width;
    ar& resolution.height;
    ar& resolution.name;
}

template <class Archive>
void save(Archive& ar, const QNLib::Capability& capability, const unsigned int) {
    const int kind = static_cast<int>(capability.getKind());
    const int defaultInt = capability.getDefaultInt();
    const int flags = capability.getFlags();
    ar << kind;
    ar << defaultInt;
    ar << capability.getDefaultString();
    ar << flags;
    ar << capability.values();
    ar << capability.labels();
}

template <class Archive>
void load(Archive& ar, QNLib::Capability& capability, const unsigned int) {
    int kind = 0;
    int defaultInt = 0;
    std::string defaultString;
    int flags = 0;
    std::vector<std::string> values;
    std::vector<std::string> labels;
    ar >> kind;
    ar >> defaultInt;
    ar >> defaultString;
    ar >> flags;
    ar >> values;
    ar >> labels;
    capability.setKind(static_cast<QNLib::Capability::Kind>(kind));
    capability.setDefaultInt(defaultInt);
    capability.setDefaultString(std::move(defaultString));
    capability.setFlags(flags);
    capability.setChoices(std::move(values), std::move(labels));  // logs a damaged pair of lists
}

template <class Archive>
void save(Archive& ar, const QNLib::CapabilityList& list, const unsigned int) {
    ar << list.keyedEntries();
}

template <class Archive>
void load(Archive& ar, QNLib::CapabilityList& list, const unsigned int version) {
    ar >> list.keyedEntries();
    if (version == 0) list.upgradeKeys();
}

}  // namespace boost::serialization

BOOST_SERIALIZATION_SPLIT_FREE(QNLib::ParamValueMap)
BOOST_SERIALIZATION_SPLIT_FREE(QNLib::Capability)
BOOST_SERIALIZATION_SPLIT_FREE(QNLib::CapabilityList)

namespace QNLib {

template <class Archive>
void Container::serialize(Archive& ar, unsigned int) {
    ar& params_;
    if constexpr (Archive::is_saving::value)
        ar& children_;
    else
        loadChildList(ar);
    ar& resolutions_;
    ar& namedChildren_;
    ar& capabilities_;
    if constexpr (Archive::is_loading::value) {
        // Plain children carry one reference more than their parent holds; callers may keep a
        // loaded container past its removal from the tree.
        for (Container* child : children_) {
            if (!child) continue;
            child->parent_ = this;
            child->addRef();
        }
        for (auto& [type, named] : namedChildren_)
            if (named) named->parent_ = this;
        // The links above this container are set only after it is read: its own type decides.
        api_ = lookupDeviceApi(getParam(DeviceType, true));
    }
}

// Kept out of line: it is the one frame every loaded plain child is allocated under, which the
// test build's leak suppression for their extra reference names.
template <class Archive>
__attribute__((noinline)) void Container::loadChildList(Archive& ar) {
    ar& children_;
}

template <class Archive>
void ContainerArchiveAccess::loadRoot(Archive& ar, Container& root) {
    std::vector<Container*> loadMade;
    std::vector<Container*>* outer = made;
    made = &loadMade;
    ParamValueMap params = root.params_;
    std::vector<Container*> children = root.children_;
    std::set<Resolution> resolutions = root.resolutions_;
    std::map<ContainerType, Container*> namedChildren = root.namedChildren_;
    CapabilityList capabilities = root.capabilities_;
    IHttpApi* api = root.api_;
    try {
        root.serialize(ar, 0);
    } catch (...) {
        made = outer;
        // The load stopped half-way: what it made is referenced from half-filled lists and from the
        // archive's own tables only. Each container is freed once, whatever its count.
        std::sort(loadMade.begin(), loadMade.end());
        loadMade.erase(std::unique(loadMade.begin(), loadMade.end()), loadMade.end());
        for (Container* container : loadMade) delete container;
        root.params_ = std::move(params);
        root.children_ = std::move(children);
        root.resolutions_ = std::move(resolutions);
        root.namedChildren_ = std::move(namedChildren);
        root.capabilities_ = std::move(capabilities);
        root.api_ = api;
        throw;
    }
    made = outer;
}

template <class Archive>
void AutoContainer::serialize(Archive& ar, unsigned int) {
    if (!container_) return;
    if constexpr (Archive::is_saving::value)
        container_->serialize(ar, 0);
    else
        ContainerArchiveAccess::loadRoot(ar, *container_);
}

template void Container::serialize(boost::archive::binary_oarchive&, unsigned int);
template void Container::serialize(boost::archive::binary_iarchive&, unsigned int);
template void AutoContainer::serialize(boost::archive::binary_oarchive&, unsigned int);
template void AutoContainer::serialize(boost::archive::binary_iarchive&, unsigned int);

void saveContainerArchive(std::ostream& out, const AutoContainer& root) {
    boost::archive::binary_oarchive archive(out);
    archive << root;
}

void loadContainerArchive(std::istream& in, AutoContainer& root) {
    boost::archive::binary_iarchive archive(in);
    archive >> root;
}

}  // namespace QNLib
