// The model tree: Container, the node that holds the settings of a recorder, a camera, a user, a
// schedule and every other configured item, with its children, named child slots, resolutions,
// capabilities, cached picture and device type; and AutoContainer, the intrusive pointer through
// which the rest of the system holds containers.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "QNLib/Codecs/Video/VideoSample.h"
#include "QNLib/Container/QNCapability.h"
#include "QNLib/Container/QNParamName.h"
#include "QNLib/Container/QNParamValueMap.h"
#include "QNLib/Container/QNResolution.h"

namespace boost::serialization {
class access;
}  // namespace boost::serialization

namespace QNLib {

class AutoContainer;
struct ContainerArchiveAccess;
class IHttpApi;

// The named-child slots of a container (an int on every interface and in the archive).
enum ContainerType : int {
    ctSnapshots = 0,
    ctMovies = 1,
    ctTriggers = 2,
    ctMaps = 3,
    ctObjectClasses = 4,
    ctCameras = 5,
    ctUsers = 6,
    ctSchedules = 7,
    ctIdentities = 8,
    ctDoors = 9,
    ctAreas = 10,
    ctAppliances = 11,
    ctPanels = 12,
    ctRoles = 13,
    ctStorages = 15,
    ctMailAccounts = 16,
    ctFtpAccounts = 17,
};

// The Name (2) that a slot's container receives ("Cameras" for ctCameras); null for a value
// without a slot name.
const char* containerTypeName(ContainerType type);

// One initial parameter of a new container.
struct ParamPair {
    ParamName code;
    const char* value;
};

// Name, Address, Port, UserName, Password, Protocol: the settings by which the settings sheets
// copy and compare how a recorder or camera is reached.
const std::vector<ParamName>& getConnectionParamNames();

// Applied to each parameter value before it replaces a {N} placeholder during template
// expansion; returns the text to insert (the URL loaders percent-encode credentials with it).
using TemplateValueFilter = std::function<std::string(ParamName code, const std::string& value)>;

// How the model tree finds a device type by its id (the value of DeviceType (16)) when it copies
// or loads a container. The device layer sits above this one: whoever starts the program passes
// the registry's look-up in here (DeviceApiFactory::getApiByType, installed by the device-type
// registration); until then no type is found.
using DeviceApiLookup = IHttpApi* (*)(const std::string& typeId);
void setDeviceApiLookup(DeviceApiLookup lookup);
IHttpApi* lookupDeviceApi(const std::string& typeId);

// Threads: only the reference count is atomic, so AutoContainer copies may be made and dropped
// anywhere; everything else carries no lock and the owner of a tree serialises its use.
//
// Ownership: a parent holds one reference to each child and to each named child; the child's
// parent link is a plain pointer. Dropping a container does NOT release its children or named
// children: the owner of a tree lets go of the nodes below explicitly (releaseChildren,
// removeAllChildren, removeChild, removeNamedChild).
class Container {
public:
    // An empty container whose parent link is parent (it is not entered in the parent's
    // children), holding the pairs in order and then a fresh random UUID in UUID (44) and
    // CurrentUUID (10004). The count starts at 1. pairs may be null when count is 0.
    explicit Container(Container* parent = nullptr, const ParamPair* pairs = nullptr, int count = 0);
    Container(const Container&) = delete;
    Container& operator=(const Container&) = delete;

    // The same on the heap; the AutoContainer holds the only reference.
    static AutoContainer create(Container* parent = nullptr, const ParamPair* pairs = nullptr, int count = 0);

    void addRef();
    // Destroys the container when the count reaches zero.
    void release();

    Container* getParent() const { return parent_; }
    Container* getRoot();

    // Parameters. A code is set when the map holds it, whatever the text; an inherited lookup
    // takes the value of the nearest container up the parent chain that holds it.
    void setParam(ParamName code, const std::string& text);
    void setParams(const ParamPair* pairs, int count);
    void setParamInt(ParamName code, int value);               // "%d"
    void setParamDouble(ParamName code, double value);         // "%f", always with a decimal point
    std::string getParam(ParamName code, bool inherit) const;  // "" when nothing is found
    // Read as atoi and atof read them in the C locale, whatever the process locale is.
    int getParamInt(ParamName code, bool inherit) const;
    int64_t getParamInt64(ParamName code, bool inherit) const;  // file offsets and sizes
    double getParamDouble(ParamName code, bool inherit) const;
    bool hasParam(ParamName code, bool inherit) const;
    void removeParam(ParamName code);
    void clearParams();  // the stored copy of the Name text stays
    int getParamsCount() const;
    // The own entries in ascending code order; 0, or -1 when index is out of range.
    int getParamAt(int index, ParamName& code, std::string& text) const;
    const ParamValueMap& getParams() const { return params_; }
    // Every own entry of other, overwriting equal codes; null does nothing.
    void copyAllParams(const Container* other);
    // The same for the listed codes only.
    void copyListedParams(const Container* other, const std::vector<ParamName>& codes);
    // The value an inherited lookup on other gives, when other's chain holds code.
    void copyParam(const Container* other, ParamName code);

    // Stores under code a URL that reaches the device through this container's own address and
    // port with the path of url (a URI the device reports about itself). A URL on another RTSP
    // port goes to parameter 96. 0, or -1 when url has no host (nothing is stored).
    int setUrlParam(ParamName code, const std::string& url, const std::string& scheme);
    // Reduces the typed Address (3) to a bare host: no white space, scheme, path or port.
    void normalizeAddress();

    // Request templates: {N}, {N+1}, {pN}, {10100}, {10101}, [?N ... ?], the redirect base
    // {10008} and the length placeholder {l n}. A null container gives the template unchanged.
    // Any thread may expand templates; the {10100} counter is shared and atomic.
    static std::string expandTemplate(const Container* container, const std::string& templ,
                                      const TemplateValueFilter& filter = {});
    // Works on templ in place (redirect base, optional sections) and leaves the expansion in out.
    void substituteTemplate(std::string& templ, std::string& out,
                            const TemplateValueFilter& filter = {}) const;
    // The same on a copy of templ, returning the expansion.
    std::string substituteTemplate(const std::string& templ, const TemplateValueFilter& filter = {}) const;
    // The parameter levels alone: this container's values, then its parent's, and so on.
    void substituteWithParents(const std::string& templ, std::string& out,
                               const TemplateValueFilter& filter = {}) const;

    // Children. addChild asserts child ("child"); a child already under another parent stays in
    // that parent's list too.
    void addChild(Container* child);
    // A new empty child (fresh UUID); the parent's reference is the only one.
    Container* addNewChild();
    // Takes the first occurrence out of the children, else out of the named slots, clears its
    // parent link and releases it; a container found in neither is left alone.
    void removeChild(Container* child);
    void removeAllChildren();  // named children are not touched
    // Releases every child (recursive: their children first) and empties the list; the released
    // children's parent links stay as they are.
    void releaseChildren(bool recursive);
    int getChildrenCount() const;
    Container* getChildAt(int index);  // null outside the list
    const Container* getChildAt(int index) const;
    int indexOfChild(const Container* child) const;  // -1 when not a direct child
    bool hasChild(const Container* c) const;
    // c is this container or lies below it through children.
    bool hasDescendant(const Container* c) const;
    // The same through children and named children.
    bool hasDescendantDeep(const Container* c) const;
    bool isNamedChild(const Container* c) const;
    // The first direct child whose inherited value of code equals text byte for byte.
    Container* findChildByParam(ParamName code, const std::string& text);
    const Container* findChildByParam(ParamName code, const std::string& text) const;
    // The same with the decimal text of value ("05" does not match 5).
    Container* findChildByIntParam(ParamName code, int value);
    const Container* findChildByIntParam(ParamName code, int value) const;
    Container* findGrandchildByParam(ParamName code, const std::string& text);
    // Depth first: this container (inherited value), each child's subtree, then each named
    // child's subtree in ascending type order.
    Container* findDescendantByParam(ParamName code, const std::string& text);
    // The same order; the first container whose own map holds code.
    Container* findDescendantWithParam(ParamName code);
    // Own values of code equal to text, counted depth first through children until stop is
    // met (reached is then set).
    int countParamMatchesBefore(ParamName code, const std::string& text, const Container* stop,
                                bool& reached) const;
    // By inherited Name, bytes compared without regard to locale; equal names in no fixed order.
    void sortChildrenByName();

    // Named children, one container per slot type.
    bool hasNamedChild(ContainerType type) const;
    Container* getNamedChild(ContainerType type) const;
    // The slot's container, made (with this one as parent and the type's Name) when empty.
    Container* obtainNamedChild(ContainerType type);
    // Adds a reference to child, releases the slot's previous container and names child after
    // the type. The parent link is not touched: callers make child with this one as parent.
    void setNamedChild(ContainerType type, Container* child);
    // addChild (child) on obtainNamedChild (type).
    void appendNamedChild(ContainerType type, Container* child);
    void removeNamedChild(ContainerType type);
    int getNamedChildrenCount() const;
    // The slots in ascending type order; 0, or -1 when index is out of range.
    int getNamedChildAt(int index, ContainerType& type, Container*& child) const;
    // The same, asserting that the slot holds a container ("*child").
    int namedChildByIndex(int index, ContainerType& type, Container*& child) const;
    // Children of the type's slot here, plus the same count for every container below through
    // children.
    int countNamedChildItems(ContainerType type) const;
    void setNameFromType(ContainerType type);

    // The cached picture, loaded on demand from SavedImagePath (45) or from the preview range
    // (PreviewFileOffset (47), PreviewFileLen (48)) of SavedMoviePath (46); null when there is
    // none or it cannot be read (tried again on the next call).
    AutoVideoSample getPicture();
    // A null sample clears the picture; JPEG, PNG and H.264 key-frame samples replace it; any
    // other sample is ignored.
    void setPicture(const AutoVideoSample& sample);

    // Resolutions, ordered by area; a second size of equal area is not added.
    void addResolution(const Resolution& resolution);
    void addResolutionSize(int width, int height);
    void addNamedResolution(int width, int height, const std::string& command);
    int getResolutionsCount() const;
    // A copy; the 0 x 0 resolution when index is out of range.
    Resolution getResolutionAt(int index) const;
    const std::set<Resolution>& getResolutions() const { return resolutions_; }
    void clearResolutions();
    // Picks the resolution whose area is closest to the inherited Width x Height (the device
    // type's sizes when this container has none) and writes Width, Height and ResolutionCmd.
    // Defined with the device API (qn_devices), like setApi and getCapabilities: the three ask
    // the device type.
    void selectClosestResolution();

    // The device type of this container or of the nearest one above that has one.
    IHttpApi* getApi() const;
    // A non-null type also stores its type id in DeviceType (16).
    void setApi(IHttpApi* api);

    void setCapabilities(const CapabilityList& list);
    const CapabilityList& getOwnCapabilities() const { return capabilities_; }
    // Adds to out the device type's capabilities and then the container's own, which replace the
    // type's for the same code. Without a device type up the chain: the own list only.
    void getCapabilities(CapabilityList& out) const;
    // Stores the default of each capability whose code is not set here or above.
    void applyCapabilityDefaults(const CapabilityList& list);
    void applyCapabilityDefault(ParamName code, const Capability& capability);

    // Deep copy of other into this container: parameters, new copies of the children, resolutions,
    // capabilities, copies of the named children (appended as children of the same slot type),
    // and the device type named by the inherited DeviceType. Null does nothing.
    void copyFrom(const Container* other);

    // The archive form (QNContainerArchive.h): parameters, children, resolutions, named children,
    // capabilities. Instantiated for Boost's binary archives only.
    template <class Archive>
    void serialize(Archive& ar, unsigned int version);

private:
    friend class boost::serialization::access;
    friend struct ContainerArchiveAccess;

    ~Container();

    // An exact replica of this tree (named slots as named slots) under parent, and the release of
    // everything below such a replica.
    Container* cloneDetached(Container* parent) const;
    void releaseCopiedTree();
    void copyFromDistinct(const Container* other);
    const std::string* findParam(ParamName code, bool inherit) const;
    template <class Archive>
    void loadChildList(Archive& ar);

    AutoVideoSample picture_;
    Container* parent_ = nullptr;
    ParamValueMap params_;
    std::vector<Container*> children_;
    std::set<Resolution> resolutions_;
    IHttpApi* api_ = nullptr;
    std::map<ContainerType, Container*> namedChildren_;
    CapabilityList capabilities_;
    std::atomic<int> refCount_{1};
};

// Intrusive pointer to a Container; null allowed.
class AutoContainer {
public:
    AutoContainer() = default;
    // Adds a reference to container.
    explicit AutoContainer(Container* container);
    // Takes over a reference the caller already holds (a new container's first one).
    static AutoContainer adopt(Container* container);

    AutoContainer(const AutoContainer& other);
    AutoContainer(AutoContainer&& other) noexcept;
    // Adds a reference to the new container before releasing the old one, so self-assignment is safe.
    AutoContainer& operator=(const AutoContainer& other);
    AutoContainer& operator=(AutoContainer&& other) noexcept;
    AutoContainer& operator=(Container* container);
    ~AutoContainer();

    void reset();
    Container* get() const { return container_; }
    Container* operator->() const { return container_; }
    Container& operator*() const { return *container_; }
    explicit operator bool() const { return container_ != nullptr; }

    // The archive writes the held container's members in place (QNContainerArchive.h).
    template <class Archive>
    void serialize(Archive& ar, unsigned int version);

private:
    Container* container_ = nullptr;
};

}  // namespace QNLib
